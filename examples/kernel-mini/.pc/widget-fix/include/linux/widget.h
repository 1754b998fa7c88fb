/* SPDX-License-Identifier: GPL-2.0 */
/* The copy quilt keeps before a patch: not part of the tree, never analyzed. */
#ifndef _LINUX_WIDGET_H
#define _LINUX_WIDGET_H

int widget_add_old(void *w);

#endif /* _LINUX_WIDGET_H */
