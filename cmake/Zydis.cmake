# The x86 disassembler: Zydis' decoder and Intel formatter, built as a static library from Debian's source
# package, which scripts/fetch-zydis.sh puts into build/deps/zydis. Zydis 4.0 takes only the headers of
# Zycore, from Debian's libzycore-dev; they are copied into the build tree alone, so that a cross compiler
# never sees the rest of the system's include folder.
set(QUORLEN_ZYDIS_DIR ${CMAKE_SOURCE_DIR}/build/deps/zydis CACHE PATH "Zydis' source (scripts/fetch-zydis.sh)")
set(QUORLEN_ZYCORE_HEADERS /usr/include/Zycore CACHE PATH "Zycore's headers (Debian's libzycore-dev)")
if(NOT EXISTS ${QUORLEN_ZYDIS_DIR}/src/Decoder.c)
  message(FATAL_ERROR "Zydis' source is not in ${QUORLEN_ZYDIS_DIR}: run scripts/install-deps.sh")
endif()
if(NOT EXISTS ${QUORLEN_ZYCORE_HEADERS}/Defines.h)
  message(FATAL_ERROR "Zycore's headers are not in ${QUORLEN_ZYCORE_HEADERS}: run scripts/install-deps.sh")
endif()
file(COPY ${QUORLEN_ZYCORE_HEADERS} DESTINATION ${CMAKE_BINARY_DIR}/zycore/include)

# No encoder, no AT&T syntax beyond what the formatter's table links, no KNC (the Xeon Phi coprocessor's
# own instructions, which no PE image for Windows holds); see docs/disassembly.md.
set(zydis_sources Decoder.c DecoderData.c Formatter.c FormatterATT.c FormatterBase.c FormatterBuffer.c
                  FormatterIntel.c MetaInfo.c Mnemonic.c Register.c Segment.c SharedData.c String.c Utils.c
                  Zydis.c)
list(TRANSFORM zydis_sources PREPEND ${QUORLEN_ZYDIS_DIR}/src/)
add_library(zydis STATIC ${zydis_sources})
target_include_directories(zydis SYSTEM PUBLIC ${QUORLEN_ZYDIS_DIR}/include ${CMAKE_BINARY_DIR}/zycore/include)
target_include_directories(zydis PRIVATE ${QUORLEN_ZYDIS_DIR}/src)
target_compile_definitions(zydis PUBLIC ZYDIS_STATIC_BUILD ZYCORE_STATIC_BUILD ZYDIS_DISABLE_KNC
                                        ZYDIS_DISABLE_ENCODER)
set_target_properties(zydis PROPERTIES C_STANDARD 11 POSITION_INDEPENDENT_CODE ON)
# Size over speed: the decoder's tables dominate, and a patch site decodes a few dozen instructions.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  target_compile_options(zydis PRIVATE -Os)
endif()
