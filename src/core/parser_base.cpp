/*
 * Keeps the state that parsers share, namely the packer pointer, a copy of the stream header, the
 * target type and the stage, and answers the file calls of pushed-data parsers with fixed
 * refusals.
 */
#include "core/parser_base.h"

#include <cstring>

namespace muxora {

uint32_t ParserBase::SetTargetPacker(TargetPacker* packer) {
    packer_ = packer;
    return MUXORA_OK;
}

uint32_t ParserBase::SetMediaInfo(const void* header, uint32_t targetType) {
    if (header == nullptr) return MUXORA_E_PARA;
    std::memcpy(&header_, header, MUXORA_HEADER_SIZE);
    targetType_ = targetType;
    // A new header starts a new count, so frames dropped under an earlier one are not carried
    // over.
    droppedBeforeKey_ = FramesBeforeKey{};
    return MUXORA_OK;
}

uint32_t ParserBase::Start(uint32_t state) {
    state_ = state;
    return MUXORA_OK;
}

uint32_t StreamParserBase::OpenSourceFile(const char* path) {
    return path == nullptr ? MUXORA_E_PARA : MUXORA_E_SUPPORT;
}

uint32_t StreamParserBase::GetPercent(uint32_t* percent) {
    if (percent == nullptr) return MUXORA_E_PARA;
    if (state_ == STAGE_STOPPED) return MUXORA_E_STOP;
    *percent = 0xFFFFFFFFu;
    return MUXORA_E_SUPPORT;
}

}  // namespace muxora
