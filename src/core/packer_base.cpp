#include "core/packer_base.h"

#include <cstring>

#include "core/media_header.h"

namespace muxora {

uint32_t PackerBase::Init() {
    Release();
    return out_.Allocate(outputCapacity_) ? MUXORA_OK : MUXORA_E_RESOURCE;
}

uint32_t PackerBase::Release() {
    out_.Free();
    return MUXORA_OK;
}

uint32_t PackerBase::SetOutputCallback(OutputDataCallback callback, MUXORA_USER user) {
    out_.emitter().SetSecond(callback, user);
    return MUXORA_OK;
}

uint32_t PackerBase::RegisterOutputCallback(OutputDataCallback callback, MUXORA_USER user) {
    out_.emitter().Register(callback, user);
    return MUXORA_OK;
}

uint32_t PackerBase::Start(uint32_t state) {
    state_ = state;
    switchFailure_ = MUXORA_OK;
    return MUXORA_OK;
}

// Asked for now, told now: a path that cannot be created is refused at
// once, and the current file goes on.
uint32_t PackerBase::SwitchTargetFile(const char* path) {
    if (uint32_t rc = SwitchRequest::CheckPath(path)) return rc;
    if (WritesTo(path)) return MUXORA_E_PARA;
    if (!FileCanCreate(path)) return MUXORA_E_FILE;
    return switch_.Request(path);
}

bool PackerBase::TakeSwitch(char (&path)[kMaxSwitchPath]) {
    return switch_.Take(path) && !WritesTo(path);
}

uint32_t PackerBase::UpdateMediaInfo(const void*) { return MUXORA_E_SUPPORT; }

uint32_t PackerBase::CreateTargetFile(const char* path) {
    if (path == nullptr) return MUXORA_E_PARA;
    TargetFile next;
    if (next.Create(path) != MUXORA_OK) return MUXORA_E_FILE;
    // The file a switch leaves that never got a byte is not left behind.
    if (out_.file().IsOpen() && out_.file().written() == 0) out_.file().Discard();
    // The file left behind is finished first; a write that fails there is
    // told by the call that made the switch, and by Stop.
    if (Stop() == MUXORA_E_FILE) NoteSwitchFailure(MUXORA_E_FILE);
    out_.file().Swap(next);
    return MUXORA_OK;
}

uint32_t PackerBase::SwitchIfPending() {
    char path[kMaxSwitchPath];
    if (!TakeSwitch(path)) return MUXORA_OK;
    uint32_t rc = OpenTargetFile(path);
    if (rc != MUXORA_E_FILE) return rc;
    // A new file that failed its first write keeps the failure for the
    // writes that follow; one not created left the current file going on.
    if (out_.file().failure() == MUXORA_OK) NoteSwitchFailure(rc);
    return MUXORA_OK;
}

uint32_t PackerBase::StopOutput() {
    state_ = STAGE_STOPPED;
    uint32_t rc = out_.file().Close();
    out_.Begin(0);
    out_.emitter().ResetHeader();
    switch_.Clear();
    return rc;
}

void PackerBase::TakeLegacyHeader(const void* legacy, MediaInfoHeader* header) {
    const LegacyHeader l = ReadLegacyHeader(legacy);
    std::memcpy(header->magic, kMagicMediaInfo, sizeof header->magic);
    header->videoCodec = static_cast<uint16_t>(HasMagic(legacy, kMagicLegacyDevice) ? VC_DEVICE : VC_MPEG4);
    header->audioCodec = static_cast<uint16_t>(l.audioCodec);
    header->audioChannels = static_cast<uint8_t>(l.audioChannelWord);
    header->audioSampleRate = l.audioSampleRate;
    header->audioBitsPerSample = static_cast<uint8_t>(l.audioBits);
}

}  // namespace muxora
