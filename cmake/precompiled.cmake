# Precompiled headers: the heavy common headers (Qt, QCoro, nlohmann/json,
# cpp-httplib) are parsed once per library or group of tests instead of once
# per source file.
option(KESTREL_PCH "Precompile the common headers" ON)

# kestrel_pch(<target> <header>): <target> precompiles cmake/pch/<header>.h.
function(kestrel_pch target header)
  if(KESTREL_PCH)
    target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/${header}.h)
  endif()
endfunction()

# The tests of a group share one precompiled header. GCC takes it only where
# every macro defined when it was made is defined alike, and position-
# independent code alike; so it is made by an object library that links
# just what every test of the group links, and Qt's per-folder test macros
# (QT_TESTCASE_BUILDDIR and _SOURCEDIR, for QFINDTESTDATA, which no test
# uses) are dropped on both sides.
function(kestrel_pch_group group)  # ARGN: what every test of the group links
  if(NOT KESTREL_PCH)
    return()
  endif()
  add_library(kestrel_pch_${group} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch/anchor.cpp)
  set_target_properties(kestrel_pch_${group} PROPERTIES AUTOMOC OFF)
  target_link_libraries(kestrel_pch_${group} PRIVATE ${ARGN})
  target_compile_options(kestrel_pch_${group} PRIVATE -UQT_TESTCASE_BUILDDIR -UQT_TESTCASE_SOURCEDIR)
  target_precompile_headers(kestrel_pch_${group} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/${group}.h)
endfunction()

# kestrel_pch_reuse(<target> <group>): <target> compiles with its group's header.
function(kestrel_pch_reuse target group)
  if(KESTREL_PCH)
    target_compile_options(${target} PRIVATE -UQT_TESTCASE_BUILDDIR -UQT_TESTCASE_SOURCEDIR)
    target_precompile_headers(${target} REUSE_FROM kestrel_pch_${group})
  endif()
endfunction()
