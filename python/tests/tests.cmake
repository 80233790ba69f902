# The package's tests: pytest under the interpreter the extension was
# built for, importing the package from the build tree. Each file is its
# own CTest test so that the suite's -j runs them side by side.
file(GLOB NORVANE_PY_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_*.py)
set(NORVANE_PY_TEST_ENV
  PYTHONPATH=${CMAKE_BINARY_DIR}/python
  NORVANE_BUILD_DIR=${CMAKE_BINARY_DIR}
  NORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR}
  NORVANE_CMAKE=${CMAKE_COMMAND}
  PYTHONDONTWRITEBYTECODE=1)
if(TARGET norvane)
  list(APPEND NORVANE_PY_TEST_ENV NORVANE_CLI=$<TARGET_FILE:norvane>)
endif()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/python-tests)
foreach(test_file IN LISTS NORVANE_PY_TESTS)
  get_filename_component(name ${test_file} NAME_WE)
  # A temporary directory of its own: pytest prunes the older numbered
  # directories it shares under /tmp, which would pull files away from
  # the files' tests running beside it.
  add_test(NAME python.${name}
    COMMAND ${Python3_EXECUTABLE} -m pytest -q -p no:cacheprovider
      --basetemp=${CMAKE_BINARY_DIR}/python-tests/${name} ${test_file})
  set_tests_properties(python.${name} PROPERTIES ENVIRONMENT "${NORVANE_PY_TEST_ENV}" TIMEOUT 120)
endforeach()
# The cluster's processes start and restart (a killed worker) on their own
# time, which a loaded machine stretches.
if(TEST python.test_cluster)
  set_tests_properties(python.test_cluster PROPERTIES TIMEOUT 400)
endif()
