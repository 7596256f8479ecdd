/** @file
  Compile-time layout checks that read the same in C99 and in C++: CPBOOT_STATIC_ASSERT,
  CPBOOT_OFFSET_OF and CPBOOT_IS_IA32 (true when pointers are 32 bits wide, as on IA-32, where
  the PI layouts are fixed). Macros only; no type is declared here.
**/
#ifndef CPBOOT_PI_LAYOUT_CHECK_H_
#define CPBOOT_PI_LAYOUT_CHECK_H_

#if defined(__cplusplus)
#define CPBOOT_STATIC_ASSERT(Condition, Message) static_assert(Condition, Message)
#elif defined(__GNUC__) || defined(__clang__)
// _Static_assert is C11; __extension__ keeps a C99 -pedantic build quiet about it.
#define CPBOOT_STATIC_ASSERT(Condition, Message) __extension__ _Static_assert(Condition, Message)
#else
#define CPBOOT_STATIC_ASSERT(Condition, Message) _Static_assert(Condition, Message)
#endif

#if defined(__GNUC__) || defined(__clang__)
#define CPBOOT_OFFSET_OF(Type, Field) __builtin_offsetof(Type, Field)
#else
#include <stddef.h>
#define CPBOOT_OFFSET_OF(Type, Field) offsetof(Type, Field)
#endif

#define CPBOOT_IS_IA32 (sizeof(void *) == 4)

#endif
