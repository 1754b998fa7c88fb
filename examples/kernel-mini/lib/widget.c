// SPDX-License-Identifier: GPL-2.0
/* The widget core: exports in every form the export scan knows. */

#include <linux/export.h>
#include <linux/widget.h>

u64 widget_seqnum;
EXPORT_SYMBOL(widget_seqnum);

static struct widget *widget_root;

static int widget_check(const struct widget *w)
{
	return w != 0 && w->name != 0;
}

int widget_add(struct widget *w, struct widget *parent, const char *fmt, ...)
{
	if (!widget_check(w))
		return -1;
	w->parent = parent ? parent : widget_root;
	widget_seqnum++;
	return 0;
}
EXPORT_SYMBOL(widget_add);

int widget_register(struct widget *w)
{
	return widget_add(w, 0, "%s", w->name);
}
EXPORT_SYMBOL_GPL(widget_register);

struct widget *widget_find(const char *name, gfp_t flags)
{
	return widget_root;
}
EXPORT_SYMBOL_NS(widget_find, WIDGET);

void widget_set_notify(struct widget *w, void (*notify)(struct widget *, int event))
{
	notify(w, 0);
}
EXPORT_SYMBOL_NS_GPL(widget_set_notify, WIDGET);

int widget_rename(struct widget *new, const char *class)
{
	new->name = class;
	return 0;
}
	EXPORT_SYMBOL_GPL(widget_rename);
