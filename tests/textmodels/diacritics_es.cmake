# A small Spanish data base with the diacritic-restoration model that tools/train/
# diacritics_train.py made from Debian's wspanish word list (kept in tests/data/diacritics/es);
# tests/ref/diacritics_check.py measures the runtime's restored-word accuracy on the held-out
# words and restores a phrase through the speak tool's text-processing channel.
set(DIA ${CMAKE_SOURCE_DIR}/tests/data/diacritics/es)
if(QN_PYTHON3 AND TARGET en_objbuild AND TARGET qn_tpdb AND TARGET qnspeak AND EXISTS ${DIA}/info.json)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/diacritics_es)
  file(MAKE_DIRECTORY ${out})
  set(parts "")
  foreach(entry "info json info.json" "symbol json symbol.json" "encoder:params f32table encoder.f32"
               "decoder:params f32table decoder.f32")
    separate_arguments(entry)
    list(GET entry 0 name)
    list(GET entry 1 kind)
    list(GET entry 2 src)
    string(REPLACE ":" "_" file ${name})
    add_custom_command(OUTPUT ${out}/${file}.obj
      COMMAND en_objbuild ${kind} ${DIA}/${src} ${out}/${file}.obj
      DEPENDS en_objbuild ${DIA}/${src})
    if(kind STREQUAL "json")
      set(type TPOBJ_JSON)
    else()
      set(type TPOBJ_STR2DBLARRAY)
    endif()
    if(name STREQUAL "info")
      set(full TPOBJ_JSON:es:diacritics:info)
    else()
      set(full ${type}:es:diacritics:${name})
    endif()
    list(APPEND parts ${full}=${out}/${file}.obj)
  endforeach()
  set(db ${out}/diacritics_es.tpdb)
  set(puts "")
  set(payloads "")
  foreach(p ${parts})
    string(REGEX REPLACE "=.*$" "" n ${p})
    string(REGEX REPLACE "^[^=]*=" "" f ${p})
    list(APPEND puts COMMAND qn_tpdb put ${db}.part ${n} ${f})
    list(APPEND payloads ${f})
  endforeach()
  add_custom_command(OUTPUT ${db}
    COMMAND qn_tpdb new ${db}.part LANGUAGE=es REGION=es
    ${puts}
    COMMAND ${CMAKE_COMMAND} -E rename ${db}.part ${db}
    DEPENDS qn_tpdb ${payloads}
    COMMENT "Spanish diacritics test data base")
  add_custom_target(diacritics_es_db ALL DEPENDS ${db})
  add_test(NAME textmodels.diacritics_es
    COMMAND ${QN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/ref/diacritics_check.py $<TARGET_FILE:textmodels_ref>
            $<TARGET_FILE:qnspeak> ${db} ${DIA}/heldout.txt --min 85)
  set_tests_properties(textmodels.diacritics_es PROPERTIES LABELS textmodels)
endif()
