# Helpers that turn the source tree into targets.
#
# velmora_library(NAME DIR [DEPS...]): a static library of every .cpp under src/DIR,
# with src/ on the include path (headers are included as "core/delay.hpp").
# A component that has no sources yet gets an interface target, so that the ones
# above it can already name it.
#
# velmora_tests(COMPONENT): one GoogleTest executable per tests/COMPONENT/*_test.cpp,
# named COMPONENT_SUBJECT_test, linked to velmora_COMPONENT (or velmora_core for cli),
# and registered with CTest case by case. The targets are listed in the global property
# VELMORA_TESTS_<COMPONENT>.

function(velmora_library name dir)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARGN} Threads::Threads)
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
  set_property(GLOBAL APPEND PROPERTY VELMORA_LIBRARIES ${name})
endfunction()

include(GoogleTest)

function(velmora_tests component)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${component}/*_test.cpp)
  if(TARGET velmora_${component})
    set(library velmora_${component})
  else()
    set(library velmora_studio)
  endif()
  foreach(source ${tests})
    get_filename_component(stem ${source} NAME_WE)
    set(target ${component}_${stem})
    add_executable(${target} ${source})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    # Tests that compare with files of the source tree find it here.
    target_compile_definitions(${target} PRIVATE VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    target_link_libraries(${target} PRIVATE ${library} GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
    set_property(GLOBAL APPEND PROPERTY VELMORA_TESTS_${component} ${target})
  endforeach()
endfunction()

# velmora_link(TARGET LIBS...): links outside libraries to a component whether it has
# sources yet or not.
function(velmora_link name)
  get_target_property(type ${name} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${name} INTERFACE ${ARGN})
  else()
    target_link_libraries(${name} PUBLIC ${ARGN})
  endif()
endfunction()
