# What a release ships, taken from the build itself: every program and shared library defined in
# the deliverables' folders is installed into the installation folder (flat, as the programs expect
# to find each other and their libraries beside them), and the web site into http/ beside the web
# server. A target that is a build-time tool sets the property ORVI_SHIP to OFF; tests, benchmarks,
# fuzzers and the simulator are never shipped. A program added to one of these folders ships
# without any change here.
#
#   cmake --install <build> --component orvipro --prefix <stage>   stages the installation folder
#   cmake --build <build> --target bundle                          makes <build>/bundle (see
#                                                                  scripts/make-bundle.sh)

set(ORVI_SHIP_FOLDERS platform config resources support netlib service tools web setup)

function(orvi_ship_targets out)
  set(shipped "")
  foreach(folder ${ORVI_SHIP_FOLDERS})
    if(NOT folder IN_LIST ORVI_PARTS)
      continue()
    endif()
    get_property(targets DIRECTORY ${CMAKE_SOURCE_DIR}/${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      get_target_property(type ${t} TYPE)
      if(NOT type STREQUAL "EXECUTABLE" AND NOT type STREQUAL "SHARED_LIBRARY" AND NOT type STREQUAL "MODULE_LIBRARY")
        continue()
      endif()
      get_target_property(ship ${t} ORVI_SHIP)
      if(type STREQUAL "EXECUTABLE")
        get_target_property(output_dir ${t} RUNTIME_OUTPUT_DIRECTORY)
      else()
        get_target_property(output_dir ${t} LIBRARY_OUTPUT_DIRECTORY)
      endif()
      if((NOT ship STREQUAL "ship-NOTFOUND" AND NOT ship) OR NOT output_dir STREQUAL "${CMAKE_BINARY_DIR}/bin")
        continue()
      endif()
      list(APPEND shipped ${t})
    endforeach()
  endforeach()
  set(${out} ${shipped} PARENT_SCOPE)
endfunction()

orvi_ship_targets(ORVI_SHIPPED_TARGETS)
install(TARGETS ${ORVI_SHIPPED_TARGETS}
        RUNTIME DESTINATION . COMPONENT orvipro
        LIBRARY DESTINATION . COMPONENT orvipro NAMELINK_SKIP)
if("web" IN_LIST ORVI_PARTS)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/web/http DESTINATION . COMPONENT orvipro)
endif()

# The release bundle: setup and remove with their libraries, SETUP.INF and the cabinet.
find_program(ORVI_GCAB gcab)
if(ORVI_GCAB AND "setup" IN_LIST ORVI_PARTS)
  add_custom_target(bundle
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/make-bundle.sh ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/bundle
    DEPENDS ${ORVI_SHIPPED_TARGETS}
    USES_TERMINAL
    COMMENT "Release bundle in ${CMAKE_BINARY_DIR}/bundle")
  add_custom_target(deb
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/make-deb.sh ${CMAKE_BINARY_DIR}/bundle ${CMAKE_BINARY_DIR}
            ${PROJECT_VERSION}
    DEPENDS bundle
    USES_TERMINAL
    COMMENT "Debian package in ${CMAKE_BINARY_DIR}")
endif()
