# Restart notification: the broadcast, the subscriber, and both together.
# The tests play either side by hand through the record and paths of
# src/reboot_notify.h.
foreach(name broadcast subscriber roundtrip)
  morvin_test(test_notify_${name} SOURCES test_notify_${name}.cpp)
  target_include_directories(test_notify_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
endforeach()
