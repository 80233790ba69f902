# The plug-in module: one shared object that a host opens with dlopen.
# Only api_version, server_type and load are exported (exports.map); the
# rest, GSL's symbols included, stays inside. The headers in common/ are
# shared by wavelet/ and processors/; they are listed so that the target
# carries them too.
file(GLOB NORVANE_MODULE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/plugin/*.cpp
  ${CMAKE_SOURCE_DIR}/wavelet/*.cpp
  ${CMAKE_SOURCE_DIR}/processors/*.cpp
  ${CMAKE_SOURCE_DIR}/common/*.h)

add_library(norvane_wavelets MODULE ${NORVANE_MODULE_SOURCES})
set_target_properties(norvane_wavelets PROPERTIES
  PREFIX ""
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  LINK_DEPENDS ${CMAKE_SOURCE_DIR}/plugin/exports.map)
target_include_directories(norvane_wavelets PRIVATE
  ${CMAKE_SOURCE_DIR}/host ${CMAKE_SOURCE_DIR})
target_compile_options(norvane_wavelets PRIVATE -Wdouble-promotion -fno-exceptions -fno-rtti
  # GCC's -O2 vectorises a loop only when no scalar remainder is needed (the
  # "very cheap" model); the sample loops here run over lengths known only at
  # run time, so they need the dynamic model. Clang vectorises them at -O2.
  $<$<CXX_COMPILER_ID:GNU>:-fvect-cost-model=dynamic>
  # The units never read the floating-point exception flags and run with
  # traps off, so arithmetic that only one arm of a choice uses may be done
  # for every element and the choice made by a vector select (clang's
  # default). Values are unchanged: only the flags could differ.
  -fno-trapping-math)
target_link_libraries(norvane_wavelets PRIVATE norvane_transform GSL::gsl norvane_warnings)
target_link_options(norvane_wavelets PRIVATE
  -Wl,--version-script=${CMAKE_SOURCE_DIR}/plugin/exports.map)
if(NOT NORVANE_SANITIZE AND NOT NORVANE_RTSAN AND NOT NORVANE_FUZZ)
  # Sanitizer and fuzzer runtimes resolve their symbols from the executable.
  target_link_options(norvane_wavelets PRIVATE -Wl,-z,defs)
endif()

install(TARGETS norvane_wavelets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/norvane)
