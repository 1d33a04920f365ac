#include "source_frames.h"

#include <chrono>
#include <thread>

namespace muxora::tool {

uint32_t CountingPacker::InputFrame(const uint8_t*, uint32_t length, FrameInfo* info) {
    if (info == nullptr) return MUXORA_E_PARA;
    const uint32_t type = info->frameType <= FRAME_PRIVATE ? info->frameType : 0;
    if (listener_ != nullptr) listener_(user_, frames(), type, length, *info);
    ++counts[type];
    bytes += length;
    if (type >= FRAME_I && type <= FRAME_B) {
        if (!haveVideo) firstVideo = *info;
        haveVideo = true;
    }
    if (!haveAny) firstTime = info->timeStamp;
    haveAny = true;
    lastTime = info->timeStamp;
    return MUXORA_OK;
}

uint64_t CountingPacker::frames() const {
    uint64_t n = 0;
    for (uint64_t c : counts) n += c;
    return n;
}

SourceRun::~SourceRun() { Stop(); }

bool SourceRun::Make(const StageTable& stages, const Detection& detection) {
    parser_ = stages.makeParser(detection.header.systemFormat, detection.header.videoCodec);
    return parser_ != nullptr;
}

uint32_t SourceRun::Start(const Detection& detection, const std::string& path, uint32_t targetType,
                          TargetPacker* packer) {
    if (parser_ == nullptr) return MUXORA_E_SUPPORT;
    uint32_t rc = parser_->Init();
    if (rc == MUXORA_OK) rc = parser_->SetMediaInfo(&detection.header, targetType);
    if (rc != MUXORA_OK) return rc;
    parser_->SetTargetPacker(packer);
    parser_->Start(STAGE_RUNNING);
    started_ = true;
    return detection.fileMode ? parser_->OpenSourceFile(path.c_str()) : MUXORA_OK;
}

uint32_t SourceRun::Input(void* user, uint32_t dataType, const uint8_t* data, uint32_t length) {
    return static_cast<SourceRun*>(user)->parser_->InputData(dataType, data, length);
}

uint32_t SourceRun::WaitRead(bool (*giveUp)()) {
    for (uint32_t percent = 0; percent < 100;) {
        const uint32_t rc = parser_->GetPercent(&percent);
        if (rc != MUXORA_OK) return rc;
        if (giveUp != nullptr && giveUp()) return MUXORA_OK;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return MUXORA_OK;
}

uint32_t SourceRun::Stop() {
    uint32_t rc = MUXORA_OK;
    if (started_) {
        rc = parser_->Stop();
        parser_->SetTargetPacker(nullptr);
        started_ = false;
    }
    delete parser_;
    parser_ = nullptr;
    return rc;
}

}  // namespace muxora::tool
