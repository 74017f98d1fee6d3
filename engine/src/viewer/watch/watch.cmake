# `tandor watch`: the relay session around the receiving webrtcbin and the viewer window.
tandor_library(tandor_viewer_watch
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/viewer/watch/watch_session.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/viewer/watch/join_warm_up.cpp
  DEPS tandor_viewer_receive tandor_overlay_draw tandor_viewer_window tandor_viewer_stage_tracker tandor_overlay_state
       tandor_engine_webrtc tandor_media_monitor tandor_engine_media tandor_media_diagnostics_writer tandor_engine
       tandor_signal_client tandor_async tandor_json tandor_common PkgConfig::GST)

# The main road with the real relay, host and viewer, on Xvfb with a private sound server.
tandor_test(watch_end_to_end_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewer/watch_end_to_end_test.cpp
  DEPS tandor_decoded_frames_test_support tandor_x11_test_support tandor_test_support tandor_platform_x11 PkgConfig::GST
  LABELS "x11;e2e"
  TIMEOUT 600)
add_dependencies(watch_end_to_end_tests tandor)
set_tests_properties(watch_end_to_end_tests PROPERTIES RESOURCE_LOCK x_server)

# A join across two home routers (network namespaces, nftables, coturn as STUN).
tandor_test(home_networks_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewer/home_networks_test.cpp
  DEPS tandor_decoded_frames_test_support tandor_x11_test_support tandor_test_support tandor_platform_x11 tandor_json PkgConfig::GST
  LABELS "x11;e2e"
  TIMEOUT 300)
add_dependencies(home_networks_tests tandor)
set_tests_properties(home_networks_tests PROPERTIES RESOURCE_LOCK x_server)

# A share and a watch through the shipped nginx site in front of the relay, over wss://.
tandor_test(proxy_share_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/viewer/proxy_share_test.cpp
  DEPS tandor_decoded_frames_test_support tandor_x11_test_support tandor_nginx_proxy_support tandor_test_support
       tandor_platform_x11 PkgConfig::GST
  LABELS "x11;e2e"
  TIMEOUT 180)
add_dependencies(proxy_share_tests tandor tandor-media)
set_tests_properties(proxy_share_tests PROPERTIES RESOURCE_LOCK x_server)
