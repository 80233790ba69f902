# The plug-in module: one shared object that a host opens with dlopen.
# Only api_version, server_type and load are exported (exports.map); the
# rest, GSL's symbols included, stays inside.
file(GLOB NORVANE_MODULE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/plugin/*.cpp
  ${CMAKE_SOURCE_DIR}/wavelet/*.cpp
  ${CMAKE_SOURCE_DIR}/processors/*.cpp)

add_library(norvane_wavelets MODULE ${NORVANE_MODULE_SOURCES})
set_target_properties(norvane_wavelets PROPERTIES
  PREFIX ""
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  LINK_DEPENDS ${CMAKE_SOURCE_DIR}/plugin/exports.map)
target_include_directories(norvane_wavelets PRIVATE
  ${CMAKE_SOURCE_DIR}/host ${CMAKE_SOURCE_DIR})
target_compile_options(norvane_wavelets PRIVATE -Wdouble-promotion -fno-exceptions -fno-rtti)
target_link_libraries(norvane_wavelets PRIVATE GSL::gsl norvane_warnings)
target_link_options(norvane_wavelets PRIVATE
  -Wl,--version-script=${CMAKE_SOURCE_DIR}/plugin/exports.map)
if(NOT NORVANE_SANITIZE AND NOT NORVANE_RTSAN AND NOT NORVANE_FUZZ)
  # Sanitizer and fuzzer runtimes resolve their symbols from the executable.
  target_link_options(norvane_wavelets PRIVATE -Wl,-z,defs)
endif()

install(TARGETS norvane_wavelets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/norvane)
