/*
 * The one-file control interface of the bridge filters: /proc/<dir>/<file>,
 * written a line at a time; and the banner every bridge module prints on
 * load and unload.
 */
#ifndef BRSEC_CTLFILE_H
#define BRSEC_CTLFILE_H

#include <linux/kernel.h>
#include <linux/proc_fs.h>
#include <linux/uaccess.h>

#include "brsec_kcompat.h"

#define BRSEC_STARS "****************************************************"

/* `lead` is the blank line printed first ("\r\n" or "\n"). */
static inline void brsec_banner(const char *lead, const char *what)
{
	printk(KERN_INFO "%s", lead);
	printk(KERN_INFO BRSEC_STARS "\r\n");
	printk(KERN_INFO "%s", what);
	printk(KERN_INFO BRSEC_STARS "\r\n");
}

/* Copies a control write of `count` bytes into `line` (room for `max` bytes
 * and the NUL).  0, -ENOSPC when it is longer than `max`, or -EFAULT. */
static inline int brsec_copy_ctl(char *line, size_t max, const char __user *ubuf, size_t count)
{
	if (count > max)
		return -ENOSPC;
	if (copy_from_user(line, ubuf, count))
		return -EFAULT;
	line[count] = '\0';
	return 0;
}

/* Creates /proc/<dir>/<file>.  The directory, or NULL after reporting the
 * failure (nothing is left behind). */
static inline struct proc_dir_entry *brsec_create_ctl(const char *dir, const char *file,
						      const brsec_proc_ops_t *ops)
{
	struct proc_dir_entry *d = proc_mkdir(dir, NULL);

	if (!d) {
		printk(KERN_ERR "create /proc/%s dir fail\n", dir);
		return NULL;
	}
	if (!proc_create(file, 0644, d, ops)) {
		printk(KERN_ERR "create /proc/%s/%s fail\n", dir, file);
		remove_proc_entry(dir, NULL);
		return NULL;
	}
	return d;
}

static inline void brsec_remove_ctl(const char *dir, const char *file, struct proc_dir_entry *d)
{
	remove_proc_entry(file, d);
	remove_proc_entry(dir, NULL);
}

#endif
