// What the tool needs of the system beyond standard C++: binary standard
// streams, terminals, a read-only view of a file, and where a file name
// begins in a path. The one place of the tool that knows the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace muxora::tool {

// Standard input and output carry bytes unchanged (Windows would otherwise
// translate line ends and stop reading at a 0x1A byte).
void UseBinaryStdio();

bool IsTerminal(std::FILE* stream);

// A read-only view of a whole regular file; empty when it cannot be mapped
// (then the caller reads the file piece by piece).
class FileView {
public:
    explicit FileView(const std::string& path);
    ~FileView();
    FileView(const FileView&) = delete;
    FileView& operator=(const FileView&) = delete;

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    void* mapping_ = nullptr;  // the system's mapping object, where it has one
};

// Where the file name begins: after the last directory separator ('/', and
// on Windows '\' and a drive's ':').
size_t FileNameStart(const std::string& path);

}  // namespace muxora::tool
