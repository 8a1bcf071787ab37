# The host suites that choose voices read the built US English data base (they skip without it),
# and the plug-in suite loads the built libqn_plugin.so.
foreach(base qn6_orvanelle_synthesizer_test qn6_plugin_test)
  if(TARGET host_${base})
    qn_test_reads_en_tpdb(host_${base})
  endif()
endforeach()
if(TARGET host_qn6_plugin_test)
  target_compile_definitions(host_qn6_plugin_test PRIVATE QN_PLUGIN_LIBRARY="$<TARGET_FILE:qn_plugin>")
  add_dependencies(host_qn6_plugin_test qn_plugin)
  target_link_libraries(host_qn6_plugin_test PRIVATE ${CMAKE_DL_LIBS})
endif()

# The plug-in suite speaks with the built voices where the voice builders leave them (those tests
# skip without them).
if(TARGET host_qn6_plugin_test)
  qn_test_reads_built_voices(host_qn6_plugin_test)
endif()
