/*
 * Kernel generation differences for the CAPWAP modules beyond those of the
 * bridge modules' compatibility header (included here): the output device
 * of a netfilter hook, kernel socket creation, VLAN tag offload and the
 * descriptor table lookup.  The 3.10 paths are the board's.
 */
#ifndef CAPWAP_KCOMPAT_H
#define CAPWAP_KCOMPAT_H

#include "../../bridge/common/brsec_kcompat.h"
#include <linux/net.h>
#include <linux/if_vlan.h>
#include <linux/file.h>
#include <linux/fdtable.h>
#include <linux/sched.h>
#include <linux/pid.h>
#include <linux/rcupdate.h>
#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 11, 0)
#include <linux/sched/task.h>
#endif

#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 1, 0)
#define CAPWAP_HOOK_OUT() (state->out)
#else
#define CAPWAP_HOOK_OUT() (out)
#endif

static inline int capwap_sock_create_kern(int family, int type, int proto, struct socket **res)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 2, 0)
	return sock_create_kern(&init_net, family, type, proto, res);
#else
	return sock_create_kern(family, type, proto, res);
#endif
}

#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 0, 0)
#define capwap_vlan_tag_present(skb) skb_vlan_tag_present(skb)
#define capwap_vlan_tag_get(skb) skb_vlan_tag_get(skb)
#else
#define capwap_vlan_tag_present(skb) vlan_tx_tag_present(skb)
#define capwap_vlan_tag_get(skb) (vlan_tx_tag_get(skb) & ~VLAN_TAG_PRESENT)
#endif

/* Puts the tag back into the frame (skb->data at the MAC header); frees
 * the buffer and gives NULL on failure. */
static inline struct sk_buff *capwap_vlan_insert(struct sk_buff *skb, __be16 proto, u16 tci)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 3, 0)
	return vlan_insert_tag_set_proto(skb, proto, tci);
#else
	return vlan_insert_tag(skb, proto, tci);
#endif
}

/* The file behind descriptor `fd` of process `pid` (the caller's when pid
 * is 0 or its own), with a reference taken; NULL when there is none. */
static inline struct file *capwap_fget_of(pid_t pid, int fd)
{
	struct task_struct *task;
	struct file *file = NULL;

	if (fd < 0)
		return NULL;
	if (pid == 0 || pid == task_tgid_vnr(current))
		return fget(fd);
	rcu_read_lock();
	task = pid_task(find_vpid(pid), PIDTYPE_PID);
	if (task)
		get_task_struct(task);
	rcu_read_unlock();
	if (!task)
		return NULL;
	task_lock(task);
	if (task->files) {
		rcu_read_lock();
#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 11, 0)
		file = files_lookup_fd_rcu(task->files, fd);
#else
		file = fcheck_files(task->files, fd);
#endif
		if (file && !atomic_long_inc_not_zero(&file->f_count))
			file = NULL;
		rcu_read_unlock();
	}
	task_unlock(task);
	put_task_struct(task);
	return file;
}

static inline struct socket *capwap_sock_of_file(struct file *file)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 11, 0)
	return sock_from_file(file);
#else
	int err;

	return sock_from_file(file, &err);
#endif
}

#endif
