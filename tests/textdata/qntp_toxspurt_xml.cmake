# Expat judges that the spurt XML is well-formed and that it decodes back to the texts written.
pkg_check_modules(QN_EXPAT REQUIRED IMPORTED_TARGET expat)
target_link_libraries(textdata_qntp_toxspurt_xml_test PRIVATE PkgConfig::QN_EXPAT)
