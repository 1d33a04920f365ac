# find_package(ZTLMuxora) gives the imported target ZTLMuxora::ZTLMuxora:
# the shared library with the include directory of ZTLMuxora.h.
include("${CMAKE_CURRENT_LIST_DIR}/ZTLMuxoraTargets.cmake")
