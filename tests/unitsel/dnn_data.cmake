# The DNN feature suites judge their dnnsetup texts with xmllint and generate questions from the
# built US English data base's phone set (those cases skip without it).
if(TARGET unitsel_qndr_dnnmgr_test)
  if(QN_XMLLINT)
    target_compile_definitions(unitsel_qndr_dnnmgr_test PRIVATE QN_XMLLINT="${QN_XMLLINT}")
  endif()
  qn_test_reads_en_tpdb(unitsel_qndr_dnnmgr_test)
endif()
