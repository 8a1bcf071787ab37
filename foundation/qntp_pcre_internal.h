// The per-thread JIT stack that the pattern tables hand to PCRE: patterns are shared by every
// thread, so each thread makes its own stack on its first run and frees it when it ends.
#ifndef QN_FOUNDATION_QNTP_PCRE_INTERNAL_H
#define QN_FOUNDATION_QNTP_PCRE_INTERNAL_H

#include <pcre.h>

namespace qn::tp {

// A pcre_jit_callback: each size pair keeps a stack of its own on each thread.
template <int Start, int Max>
pcre_jit_stack *thread_jit_stack(void *) {
  struct Holder {
    pcre_jit_stack *stack = nullptr;
    ~Holder() {
      if (stack) pcre_jit_stack_free(stack);
    }
  };
  static thread_local Holder held;
  if (!held.stack) held.stack = pcre_jit_stack_alloc(Start, Max);
  return held.stack;
}

}  // namespace qn::tp

#endif
