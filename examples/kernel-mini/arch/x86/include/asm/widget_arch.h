/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _ASM_WIDGET_ARCH_H
#define _ASM_WIDGET_ARCH_H

/* Each architecture says how many widget slots it has. */
typedef unsigned long widget_slot_t;
#define WIDGET_SLOTS 8

#endif /* _ASM_WIDGET_ARCH_H */
