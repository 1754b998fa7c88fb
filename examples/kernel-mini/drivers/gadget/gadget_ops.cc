// SPDX-License-Identifier: GPL-2.0
// A C++ source: parsed as C++ because of its name.

#define EXPORT_SYMBOL(sym)

namespace gadget {
int scale(int value, int factor) { return value * factor; }
}  // namespace gadget

int gadget_swap(int &a, int &b)
{
	int t = a;
	a = b;
	b = t;
	return 0;
}
EXPORT_SYMBOL(gadget_swap);
