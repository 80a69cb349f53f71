// After every test, the process holds the descriptors and message buffers
// that it held before the test: a test that leaves a descriptor open or a
// buffer of the message service unreleased fails, naming what it left.
//
// test_main.cpp installs the check for every test program. What is not
// counted as left behind:
//   - descriptors that LTTng-UST owns. Its listener threads open their
//     sockets at load and, whenever a tracing session of this machine gains
//     a channel or stream for this process (any test's session may trace
//     every process), shared memory and wake-up descriptors, at any moment.
//     LTTng-UST keeps all of them in its descriptor tracker, so the check
//     asks the tracker about each new descriptor; where the tracker cannot
//     be reached, descriptors onto LTTng's shared memory (/dev/shm/lttng*,
//     /dev/shm/shm-ust-*, /dev/shm/shm-event-notifier*) are passed over
//     instead (its wake-up pipes are then not told from the test's own).
//     A descriptor that LTTng-UST closes while the check looks (taking it
//     out of the tracker as it goes) is no longer tracked when it is asked
//     about: one counts as left behind only while it is still open on the
//     same file once the tracker has said it is not its own.
//   - the test thread's own mailbox of the message service: a thread keeps
//     its mailbox, made on first use, until it ends.
// Buffers are the message service's counts (allocated and received minus
// released and sent); a program with its own stand-in of the service
// checks the stand-in's buffers itself.
#pragma once

namespace resource_check {

// Adds the check to GoogleTest's listeners; call after InitGoogleTest.
void install();

// For a test that leaves descriptors open on purpose: the current test's
// descriptors are not checked. `reason` is printed with the test.
void keep_descriptors(const char *reason);

} // namespace resource_check
