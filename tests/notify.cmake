# Restart notification: the broadcast, the subscriber, and both together.
# The tests play either side by hand through the record and paths of
# src/notification_protocol.h.
foreach(name broadcast subscriber roundtrip)
  morvin_test(test_notify_${name} SOURCES test_notify_${name}.cpp)
  target_link_libraries(test_notify_${name} PRIVATE morvin_private_headers)
endforeach()
