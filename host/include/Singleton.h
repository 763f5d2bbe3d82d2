#pragma once

// Marks a declaration of the host library as visible to loaded modules.
#define VEK_EXPORT __attribute__((visibility("default")))

// A reference-counted process-wide instance of a class T that derives from
// CSingleton<T>.
//
// Constructing a T makes it the instance. NewInstance creates it when there is
// none and counts one more holder; RemoveInstance counts one holder less and
// deletes the instance when the count reaches 0 (or was already 0).
//
// There is no lock: instances are created and removed only from the host's
// start and stop calls, one at a time. Other threads may call GetInstance
// while an instance exists.
//
// The host's own singletons (switch store, configuration-handler registry,
// tick clock) are instantiated once, in the host library, and declared
// `extern template` in their headers, so a module loaded with dlopen reaches
// the very objects the host created instead of private copies. The template
// has default visibility so that modules built with hidden symbols still
// refer to the host's instances; a module's version script keeps its own
// instances private.
template <class T>
class VEK_EXPORT CSingleton {
 public:
  virtual ~CSingleton() = default;

  // The instance, or null.
  static T* GetInstance() { return m_pInstance; }

  // Creates the instance with `new` if there is none; counts one more holder.
  static T* NewInstance() {
    if (m_pInstance == nullptr) new T();  // the constructor stores itself
    ++m_nRef;
    return m_pInstance;
  }

  // Counts one holder less; deletes the instance when no holder is left.
  static void RemoveInstance() {
    if (m_pInstance == nullptr) return;
    if (m_nRef != 0) --m_nRef;
    if (m_nRef == 0) {
      T* pInstance = m_pInstance;
      m_pInstance = nullptr;
      delete pInstance;
    }
  }

 protected:
  // The cast names the T under construction before its own part exists,
  // which the vptr sanitizer would report; only the address is kept.
  __attribute__((no_sanitize("vptr"))) CSingleton() { m_pInstance = static_cast<T*>(this); }

 private:
  CSingleton(const CSingleton&) = delete;
  CSingleton& operator=(const CSingleton&) = delete;

  static T* m_pInstance;
  static int m_nRef;
};

template <class T>
T* CSingleton<T>::m_pInstance = nullptr;
template <class T>
int CSingleton<T>::m_nRef = 0;
