# expat judges the well-formedness of the tokeniser's stretches in-process, for many generated
# inputs where a run of xmllint per stretch would be too slow.
find_library(QN_EXPAT_LIB expat)
if(QN_EXPAT_LIB AND TARGET textproc_qntp_tokenise_wellformed_test)
  target_link_libraries(textproc_qntp_tokenise_wellformed_test PRIVATE ${QN_EXPAT_LIB})
  target_compile_definitions(textproc_qntp_tokenise_wellformed_test PRIVATE QN_HAVE_EXPAT=1)
endif()
