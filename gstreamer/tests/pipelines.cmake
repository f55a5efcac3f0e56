# The pipelines of gstreamer/README.md run as a user runs them, on the
# simulated camera: gst-launch-1.0 (in this process where the plugin is built
# with AddressSanitizer, which gst-launch-1.0 cannot load), ffmpeg and OpenCV's
# GStreamer capture. The plugin is found in the build tree, in a registry of
# these tests' own.
find_package(GTest REQUIRED)
find_package(X11 REQUIRED)
include(GoogleTest)
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc imgcodecs videoio)
add_executable(gstreamer_pipelines_tests
               ${CMAKE_CURRENT_LIST_DIR}/pipelines_test.cpp ${PROJECT_SOURCE_DIR}/tests/xserver.cpp
               ${PROJECT_SOURCE_DIR}/tests/xscreen.cpp)
target_link_libraries(gstreamer_pipelines_tests PRIVATE test_harness PkgConfig::GST VantraSDK
                      X11::X11 opencv_core opencv_imgproc opencv_imgcodecs opencv_videoio
                      GTest::gtest_main)
if(VANTRA_SANITIZE MATCHES "address")
  target_compile_definitions(gstreamer_pipelines_tests PRIVATE PIPELINES_IN_PROCESS)
endif()
add_dependencies(gstreamer_pipelines_tests gstvantra)
gtest_discover_tests(gstreamer_pipelines_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
# The environment as a list: gtest_discover_tests splits the values of its
# PROPERTIES at their semicolons, so it is set by a file that CTest reads after
# the discovered tests, on their list.
set(pipelines_env GST_PLUGIN_PATH=${PROJECT_BINARY_DIR}/gstreamer/plugins
    GST_REGISTRY=${PROJECT_BINARY_DIR}/gstreamer/registry-pipelines.bin GST_REGISTRY_FORK=no
    LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/pipelines_env.cmake
     "set_tests_properties(\${gstreamer_pipelines_tests_TESTS} PROPERTIES ENVIRONMENT [==[${pipelines_env}]==])\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/pipelines_env.cmake)
