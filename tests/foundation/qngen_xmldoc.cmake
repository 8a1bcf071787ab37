# xmllint judges what the document builder prints.
target_compile_definitions(foundation_qngen_xmldoc_test PRIVATE QN_XMLLINT="${QN_XMLLINT}")
