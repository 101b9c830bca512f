// The heap of a process that runs for years and mostly sleeps: stands in for the process heap's
// settings (HeapSetInformation, HeapCompact).
//
// glibc gives every thread that allocates while another does an arena of its own, each with its
// own touched pages and free lists, and keeps freed memory in the process. For a service whose
// threads wake a few times a second that buys nothing and costs resident memory; these two calls
// let it share one heap and hand back what its start-up used.
#pragma once

// Lets every thread allocate from the one main heap. Call before the first thread starts.
void memory_use_one_heap();

// Gives the system back the free pages of the heap (after start-up, whose parsing and loading left
// memory that the process will not need again). Callable from any thread.
void memory_release_free();
