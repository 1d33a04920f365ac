/*
 * Works out from an input's first bytes which record of the probe table it belongs to, and opens
 * the input ready for conversion. OpenAndDetect reads the head and runs Detect, which looks for a
 * 40-byte header, lets Sniff fill the Detection, then lets a leading header overrule the
 * sniffer's. Without such a header, and given a path, the matched record's describeFile adds what
 * the head does not show. Detect still succeeds on input that is recognised but unsupported;
 * OpenAndDetect turns that text into a refusal. The table is an array of pointers ended by a null.
 */
#include "detect.h"

#include <cstring>

#include "core/media_header.h"
#include "tool_common.h"
#include "tool_platform.h"

namespace muxora::tool {

// A record without a sniffer counts as not found: Sniff passes over such records, so forcing its
// name could match nothing.
const FamilyProbe* FindSniffer(const FamilyProbe* const* probes, const std::string& name) {
    const FamilyProbe* probe = FindProbe(probes, name.c_str());
    return probe != nullptr && probe->sniff != nullptr ? probe : nullptr;
}

std::string SnifferNames(const FamilyProbe* const* probes) {
    std::string names;
    for (; probes != nullptr && *probes != nullptr; ++probes) {
        if ((*probes)->sniff == nullptr) continue;
        names += std::string(names.empty() ? "" : ", ") + (*probes)->name;
    }
    return names;
}

namespace {

// The size test covers more than the magic: Detect copies MUXORA_HEADER_SIZE bytes and steps past
// them on the strength of this answer. A shorter head counts as having no header, whatever it
// begins with.
bool HasStreamHeader(const std::vector<uint8_t>& head) {
    if (head.size() < MUXORA_HEADER_SIZE) return false;
    return HasMagic(head.data(), kMagicMediaInfo) || HasMagic(head.data(), kMagicLegacyDevice) ||
           HasMagic(head.data(), kMagicLegacyMpeg4) || HasMagic(head.data(), kMagicLegacyMpeg4G711);
}

bool FileModeOf(const FamilyProbe* const* probes, uint32_t systemFormat) {
    const FamilyProbe* probe = FindProbe(probes, systemFormat);
    return probe != nullptr && probe->fileMode;
}

// Asks the sniffers in the table's order (or only the forced one) about the
// stream after any 40-byte header.
void Sniff(const FamilyProbe* const* probes, const std::vector<uint8_t>& head,
           const std::string& forced, Detection* out) {
    // The offset is 0 or the header size, and HasStreamHeader has checked that the head is that
    // long, so the subtraction cannot wrap. A head of exactly 40 bytes leaves size 0.
    const uint8_t* stream = head.data() + out->streamOffset;
    const size_t size = head.size() - out->streamOffset;
    for (; probes != nullptr && *probes != nullptr; ++probes) {
        const FamilyProbe& p = **probes;
        if (p.sniff == nullptr || (!forced.empty() && forced != p.name)) continue;
        SniffResult result;
        // The first sniffer to accept ends the search, so the table's order settles input that two
        // of them would take.
        if (!p.sniff(stream, size, &result)) continue;
        out->format = p.name;
        out->fileMode = p.fileMode;
        out->header = result.header;
        // The sniffer counts from the bytes it was given, so its offset is added: a 40-byte header
        // and 12 bytes passed over make 52.
        out->streamOffset += result.streamOffset;
        out->note = result.note;
        out->unsupported = result.unsupported;
        return;
    }
}

}  // namespace

namespace {

// Containers other writers use that no family reads, by their signature.
struct ForeignFormat {
    const char* name;
    uint8_t signature[4];
};
constexpr ForeignFormat kForeignFormats[] = {
    {"Matroska (or WebM)", {0x1A, 0x45, 0xDF, 0xA3}},  // EBML header
    {"FLV", {'F', 'L', 'V', 0x01}},
    {"Ogg", {'O', 'g', 'g', 'S'}},
};

// Used only when no format was forced; a forced one gets its own message in Detect.
std::string WhyNotRecognised(const std::vector<uint8_t>& head) {
    if (head.empty()) return "empty file";
    for (const ForeignFormat& f : kForeignFormats) {
        if (head.size() >= 4 && std::memcmp(head.data(), f.signature, 4) == 0) {
            return std::string(f.name) + " is not a format muxora reads";
        }
    }
    return "the format is not recognised (name it with --from)";
}

}  // namespace

bool Detect(const FamilyProbe* const* probes, const std::vector<uint8_t>& head,
            const std::string& forced, Detection* out, std::string* error, const std::string& path) {
    *out = Detection();
    if (HasStreamHeader(head)) {
        out->leadingHeader = true;
        out->streamOffset = MUXORA_HEADER_SIZE;
    }
    // Must follow the header check, because Sniff starts at streamOffset and adds to it.
    Sniff(probes, head, forced, out);
    // From here a leading header always means success, even when no sniffer, or not the forced
    // one, took the stream behind it. describeFile is not asked on this path.
    if (out->leadingHeader) {
        // The header the device software wrote describes the stream best.
        std::memcpy(&out->header, head.data(), MUXORA_HEADER_SIZE);
        // This header carries a systemFormat, which decides fileMode in place of the sniffer's
        // answer; the sniffer's format name is kept if there is one.
        if (HasMagic(head.data(), kMagicMediaInfo)) {
            if (out->format.empty()) out->format = FormatName(out->header.systemFormat);
            out->fileMode = FileModeOf(probes, out->header.systemFormat);
        } else if (out->format.empty()) {
            out->format = "legacy";
        }
        // May be null, for instance when no record bears the name, so users of source have to test
        // it.
        out->source = FindProbe(probes, out->format.c_str());
        return true;
    }
    if (out->format.empty()) {
        *error = forced.empty() ? WhyNotRecognised(head) : "it does not look like " + forced;
        return false;
    }
    // The name was copied from a record of this same table, which is why source is used below
    // without a null test.
    out->source = FindProbe(probes, out->format.c_str());
    if (out->source->describeFile != nullptr && !path.empty() && out->unsupported.empty()) {
        SniffResult described;
        // Goes in with the sniffer's header, since the header is taken back whole afterwards, even
        // when the call fails. The sniffer's note stays as it was.
        described.header = out->header;
        uint32_t rc = out->source->describeFile(path.c_str(), &described);
        out->header = described.header;
        out->unsupported = described.unsupported;
        out->leftOut = described.leftOut;
        out->cut = described.cut;
        // A failure that comes with an unsupported text is no error here: Detect returns true and
        // the caller reports that text. Otherwise the reason is taken from unreadable, then from
        // cutShort, and last from the result code.
        if (rc != MUXORA_OK && out->unsupported.empty()) {
            // Where the reader does not say why, how the file ends may.
            std::string why = described.unreadable;
            FileFacts facts;
            int statError = 0;
            if (why.empty() && out->source->cutShort != nullptr && StatPath(path, &facts, &statError) &&
                facts.size > 0) {
                const std::string cut = out->source->cutShort(path.c_str(), static_cast<uint64_t>(facts.size));
                if (!cut.empty()) why = "it " + cut;
            }
            *error = "its " + out->format + " structure cannot be read: " + (why.empty() ? ResultText(rc) : why);
            return false;
        }
    }
    return true;
}

bool OpenAndDetect(const FamilyProbe* const* probes, const std::string& path, const std::string& forced,
                   InputReader* in, Detection* d, std::string* failure) {
    // Sure: a sniffer took the bytes without a doubt to note.
    auto sure = [&](const uint8_t* data, size_t size) {
        // A trial on a Detection of its own, so d stays untouched until the whole head is in. No
        // path is passed, so describeFile does not run for each trial.
        Detection early;
        std::string why;
        return Detect(probes, std::vector<uint8_t>(data, data + size), forced, &early, &why) &&
               early.note.empty();
    };
    if (!in->Open(path, failure) || !in->ReadHead(kPieceBytes, sure, failure)) return false;
    const std::string name = path == "-" ? "standard input" : path;
    std::string why;
    // Anything but a named file passes an empty path, which keeps Detect from calling describeFile
    // or cutShort.
    if (!Detect(probes, in->head(), forced, d, &why, in->IsNamedFile() ? path : "")) {
        *failure = name + ": " + why;
        return false;
    }
    if (!d->unsupported.empty()) {
        *failure = name + " (" + d->format + "): " + d->unsupported;
        return false;
    }
    // Comes after the unsupported check, so nobody is told to give a path for input that would be
    // refused anyway.
    if (!in->IsNamedFile() && d->source != nullptr && d->source->fileOnly) {
        *failure = name + " (" + d->format + ") is read from a file only, seeking to its index; " +
                   "it cannot come from a pipe or standard input: give its path";
        return false;
    }
    // The library can open the input itself only by name; otherwise the bytes are fed to it from
    // here.
    d->fileMode = d->fileMode && in->IsNamedFile();
    // Covers the 40-byte header as well as what the sniffer passed over, so feeding starts at the
    // stream proper.
    in->SkipInHead(d->streamOffset);
    if (d->fileMode) in->ReleaseHead();
    return true;
}

}  // namespace muxora::tool
