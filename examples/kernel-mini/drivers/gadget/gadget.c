// SPDX-License-Identifier: GPL-2.0
/* A driver: one export is compiled out, one namespace is a string literal. */

#include <linux/export.h>
#include <linux/widget.h>

static struct widget gadget_widget = { .name = "gadget" };

int gadget_probe(int id, unsigned int flags)
{
	return widget_register(&gadget_widget) + id + (int)flags;
}
EXPORT_SYMBOL_NS_GPL(gadget_probe, "GADGET");

#ifdef CONFIG_GADGET_LEGACY
int gadget_legacy_probe(int id)
{
	return gadget_probe(id, 0);
}
#endif
EXPORT_SYMBOL(gadget_legacy_probe);

const char *const gadget_names[] = { "gadget", "gizmo" };
EXPORT_SYMBOL_GPL(gadget_names);
