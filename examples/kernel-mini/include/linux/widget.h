/* SPDX-License-Identifier: GPL-2.0 */
#ifndef _LINUX_WIDGET_H
#define _LINUX_WIDGET_H

#include <linux/types.h>
#include <uapi/linux/widget_ioctl.h>
#include <asm/widget_arch.h>

struct widget {
	const char *name;
	struct widget *parent;
	widget_slot_t slots[WIDGET_SLOTS];
};

/* counter of widget events, read only outside lib/widget.c */
extern u64 widget_seqnum;

int widget_add(struct widget *w, struct widget *parent, const char *fmt, ...) __printf(3, 4);
int __must_check widget_register(struct widget *w);
struct widget *widget_find(const char *name, gfp_t flags);
void widget_set_notify(struct widget *w, void (*notify)(struct widget *, int event));
long widget_ioctl(struct widget *w, struct widget_request __user *req);
int widget_rename(struct widget *new, const char *class);
int widget_vprintf(struct widget *w, const char *fmt, va_list args);
widget_slot_t widget_slot(const struct widget *w, unsigned int index);

static inline const char *widget_name(const struct widget *w)
{
	return w->name;
}

#endif /* _LINUX_WIDGET_H */
