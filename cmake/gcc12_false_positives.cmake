# g++ 12, the compiler of Debian 12, warns falsely at -O2 in three patterns of
# its own standard library once the optimiser has inlined them into our code:
#   restrict: std::string copying a short literal or a concatenation is taken
#     for an overlapping copy (GCC PR 105329 and PR 105651, fixed in g++ 13);
#   array-bounds: a vector growing from empty by emplace_back is taken for a
#     write past an array of length 0;
#   maybe-uninitialized: moving a std::optional or std::variant that holds a
#     string or a small record reads the inactive member "uninitialised"
#     (GCC PR 80635 and its duplicates);
#   array-bounds: a vector of pairs growing from empty is taken for an access
#     outside a zero-length array.
# Each file below showed one of them, and only them, in a release build with
# -Werror; that warning is silenced on that file alone, for g++ 12 only, and
# only in optimised builds (the Debug and sanitizer builds keep them, and keep
# the files in their unity batches).
set(quelt_gcc12_false_positives
  "bench/adlb/adlb_study.cc|restrict"
  "src/adapters/dataset_json_source/dataset_json_source.cc|maybe-uninitialized"
  "src/adapters/lint/authoring_rules.cc|maybe-uninitialized"
  "src/adapters/lint/canonical_rules.cc|restrict"
  "src/adapters/lint/finding_catalogue.cc|restrict"
  "src/adapters/lint/inheritance_rules.cc|restrict"
  "src/adapters/parquet_source/compact.cc|maybe-uninitialized"
  "src/adapters/project_source/yaml_decode_diagnostics.cc|restrict"
  "src/adapters/submission_xml/define_tree.cc|restrict"
  "src/facade/texts/conditions.cc|array-bounds"
  "src/facade/texts/issue_table.cc|maybe-uninitialized"
  "src/r/test_hooks.cc|restrict"
  "tests/adapters/csv_artifact/csv_artifact_test.cc|maybe-uninitialized"
  "tests/adapters/lint/lint_files_test.cc|restrict"
  "tests/adapters/parquet_artifact/parquet_artifact_test.cc|maybe-uninitialized"
  "tests/adapters/parquet_source/footer_test.cc|restrict"
  "tests/adapters/parquet_source/peer_files_test.cc|restrict"
  "tests/adapters/parquet_source/read_corpus_test.cc|restrict"
  "tests/adapters/run_outcome/run_report_artifact_test.cc|maybe-uninitialized"
  "tests/adapters/submission_xpt/transport_writer_test.cc|maybe-uninitialized"
  "tests/core/ast/ast_walk_test.cc|maybe-uninitialized,restrict"
  "tests/core/column_table/table_shape_test.cc|restrict"
  "tests/core/csv/typed_csv_test.cc|restrict"
  "tests/core/dataset/columnar/buffers/group_test.cc|restrict"
  "tests/core/dataset/columnar/buffers/key_index_test.cc|maybe-uninitialized"
  "tests/core/dataset/columnar/execution/column_check_run_test.cc|maybe-uninitialized,restrict"
  "tests/core/dataset/columnar/grouping/windows_test.cc|restrict"
  "tests/core/dataset/columnar/plan/admission_test.cc|restrict"
  "tests/core/dataset/columnar/relations/joins_test.cc|restrict"
  "tests/core/dataset/resolved/engine_verifications_test.cc|maybe-uninitialized,restrict"
  "tests/core/dataset/resolved/handler_registration_test.cc|restrict"
  "tests/core/dataset/resolved/verification_diagnostics_test.cc|restrict"
  "tests/core/inheritance/inheritance_chain_test.cc|restrict"
  "tests/core/portable_regex/matching_test.cc|restrict"
  "tests/core/project_environment_diagnostics/activation_diagnostics_test.cc|restrict"
  "tests/core/schema/bundle_loading_test.cc|restrict"
  "tests/core/specification/binder/odm_item_binding_test.cc|maybe-uninitialized"
  "tests/core/specification/checks/mandatory_test.cc|maybe-uninitialized"
  "tests/core/specification/checks/value_level_test.cc|maybe-uninitialized"
  "tests/core/specification/checks/verification_checks_test.cc|restrict"
  "tests/core/specification/checks/verification_lookups_test.cc|restrict"
  "tests/core/specification/intermediates/bound_intermediate_test.cc|restrict"
  "tests/core/specification/row_analysis/row_declaration_analysis_test.cc|restrict"
  "tests/core/specification/row_analysis/row_declaration_binding_test.cc|restrict"
  "tests/core/specification/rows/row_template_table_test.cc|maybe-uninitialized"
  "tests/core/specification/rows/rows_section_test.cc|restrict"
  "tests/core/specification/value_kind_inference_test.cc|restrict"
  "tests/core/specification/windows/window_binding_test.cc|restrict"
  "tests/core/specification_run/dataset_run_test.cc|restrict"
  "tests/core/specification_run/run_activation_test.cc|restrict"
  "tests/core/submission_values/document_where_clauses_test.cc|maybe-uninitialized,restrict"
  "tests/core/submission_values/where_clauses_test.cc|maybe-uninitialized"
  "tests/core/value/shortest_float_test.cc|restrict"
  "tests/facade/host/facade_records_test.cc|restrict"
  "tests/facade/runs/run_activation_test.cc|restrict"
  "tests/facade/runs/streamed_run_test.cc|restrict"
  "tests/facade/texts/texts_test.cc|maybe-uninitialized"
  "tests/support/fake_binder_services.cc|maybe-uninitialized"
  "tests/support/fixture_project.cc|maybe-uninitialized"
  "tests/support/layer_set.cc|restrict"
)

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13
   AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(quelt_fp_directories ${CMAKE_SOURCE_DIR}/src)
  foreach(folder tests fuzz bench)
    if(EXISTS ${CMAKE_BINARY_DIR}/${folder})
      list(APPEND quelt_fp_directories ${CMAKE_SOURCE_DIR}/${folder})
    endif()
  endforeach()
  foreach(entry IN LISTS quelt_gcc12_false_positives)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 file)
    list(GET parts 1 warnings)
    string(REPLACE "," ";" warnings "${warnings}")
    list(TRANSFORM warnings PREPEND "-Wno-")
    set_source_files_properties(${CMAKE_SOURCE_DIR}/${file}
      DIRECTORY ${quelt_fp_directories}
      PROPERTIES COMPILE_OPTIONS "${warnings}")
  endforeach()
endif()
