# Expat judges that the rule dump is well-formed XML and holds every com attribute as stored.
pkg_check_modules(QN_EXPAT REQUIRED IMPORTED_TARGET expat)
target_link_libraries(textdata_qntp_nrules_test PRIVATE PkgConfig::QN_EXPAT)
