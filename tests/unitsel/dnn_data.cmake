# The DNN feature suites judge their dnnsetup texts with xmllint and generate questions from the
# built US English data base's phone set (those cases skip without it).
if(TARGET unitsel_qndr_dnnmgr_test)
  if(QN_XMLLINT)
    target_compile_definitions(unitsel_qndr_dnnmgr_test PRIVATE QN_XMLLINT="${QN_XMLLINT}")
  endif()
  if(DEFINED QN_EN_TPDB)
    target_compile_definitions(unitsel_qndr_dnnmgr_test PRIVATE QN_EN_TPDB="${QN_EN_TPDB}")
    if(TARGET data_en)
      add_dependencies(unitsel_qndr_dnnmgr_test data_en)
    endif()
  endif()
endif()
