# The tokenizer's suite compares its reports with expat's on generated documents.
pkg_check_modules(QN_EXPAT REQUIRED IMPORTED_TARGET expat)
target_link_libraries(foundation_qntp_tpxml_test PRIVATE PkgConfig::QN_EXPAT)
