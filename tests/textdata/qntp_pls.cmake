# xmllint checks that the PLS fixtures are well-formed documents, so that what the reader's tests
# find is found in real XML.
file(GLOB qn_pls_fixtures CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/data/pls/*.pls)
if(QN_XMLLINT AND qn_pls_fixtures)
  add_test(NAME textdata.pls_fixtures_xmllint COMMAND ${QN_XMLLINT} --noout ${qn_pls_fixtures})
  set_tests_properties(textdata.pls_fixtures_xmllint PROPERTIES LABELS textdata)
endif()
