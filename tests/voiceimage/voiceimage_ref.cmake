# The checked-in voice images and their damaged variants must be exactly what the independent
# writer makes.
add_test(NAME voiceimage.reference_files
  COMMAND ${QN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/ref/voiceimage_ref.py --check
          ${CMAKE_SOURCE_DIR}/tests/data/voiceimage)
set_tests_properties(voiceimage.reference_files PROPERTIES LABELS voiceimage)
