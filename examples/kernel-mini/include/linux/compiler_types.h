/* SPDX-License-Identifier: GPL-2.0 */
/* Forced into every file of a kernel tree, like the real one: annotations that must vanish. */
#ifndef _LINUX_COMPILER_TYPES_H
#define _LINUX_COMPILER_TYPES_H

#define __user
#define __iomem
#define __must_check __attribute__((__warn_unused_result__))
#define __printf(a, b) __attribute__((__format__(printf, a, b)))
#define __always_inline inline __attribute__((__always_inline__))

#endif /* _LINUX_COMPILER_TYPES_H */
