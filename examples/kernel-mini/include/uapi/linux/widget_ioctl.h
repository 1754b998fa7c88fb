/* SPDX-License-Identifier: GPL-2.0 WITH Linux-syscall-note */
#ifndef _UAPI_LINUX_WIDGET_IOCTL_H
#define _UAPI_LINUX_WIDGET_IOCTL_H

struct widget_request {
	unsigned int id;
	unsigned int flags;
};

#define WIDGET_NAME_MAX 32

#endif /* _UAPI_LINUX_WIDGET_IOCTL_H */
