// Words that several threads of the service share without a lock.
//
// The service's records are plain structures (they are copied whole into the status snapshot and
// filled by the configuration library), yet single fields of them are written by one thread and
// read by others: a stop request clears `profiles.shutdownMode` on the dispatcher thread while the
// polling thread reads it. Such fields are accessed through these two helpers, which make each
// access atomic without changing the record's layout. Relaxed order is enough: every such word is an
// independent flag or value.
#pragma once

#include <atomic>

template <class T>
inline T shared_load(T& word) {
  return std::atomic_ref<T>(word).load(std::memory_order_relaxed);
}

template <class T, class V>
inline void shared_store(T& word, V value) {
  std::atomic_ref<T>(word).store(static_cast<T>(value), std::memory_order_relaxed);
}
