# The interoperation suite and the round trips judge the codec against libopus.
target_link_libraries(codec_quenlt_interop_test PRIVATE PkgConfig::QN_OPUS)
