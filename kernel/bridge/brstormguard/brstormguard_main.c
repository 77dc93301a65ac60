/*
 * brstormguard: limits the broadcast frames that the bridge forwards from
 * its wired ports with a token bucket, charging one copy in N of a flooded
 * frame.  Driven through /proc/strom_security/stromcontrol.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/init.h>
#include <linux/skbuff.h>
#include <linux/netdevice.h>
#include <linux/etherdevice.h>
#include <linux/netfilter_bridge.h>
#include <linux/spinlock.h>
#include <linux/jiffies.h>
#include <linux/uaccess.h>

#include "../common/brsec_ctlfile.h"
#include "../common/brsec_kcompat.h"
#include "stormguard_core.h"

#define STORM_PROC_DIR "strom_security"
#define STORM_PROC_FILE "stromcontrol"

/* The hook updates bucket state for every charged frame, so it takes the write lock even on the
   packet path; the proc handlers use the _bh variants because the hook runs in softirq context. */
static DEFINE_RWLOCK(storm_lock);
static struct storm_state storm;
static struct proc_dir_entry *storm_dir;
static int storm_initialized;

static BRSEC_HOOK_FN(brLocalstromcontrol)
{
	const struct net_device *in = BRSEC_HOOK_IN();
	enum storm_verdict v;

	/* Frames from devices whose names begin with "ra" are never limited; without an input device
	   the check goes on. */
	if (in && strncmp(in->name, "ra", 2) == 0)
		return NF_ACCEPT;
	/* Without a MAC header the destination cannot be read, so the frame passes uncharged. */
	if (!skb_mac_header_was_set(skb))
		return NF_ACCEPT;
	/* The target address is fixed at load, so it is read without the lock. */
	if (!ether_addr_equal(eth_hdr(skb)->h_dest, storm.target))
		return NF_ACCEPT;

	write_lock(&storm_lock);
	/* skb->len is the size charged against the bucket, and the verdict is taken while the lock is
	   still held. */
	v = storm_charge(&storm, (u32)jiffies, skb->len);
	write_unlock(&storm_lock);
	return v == STORM_DROP ? NF_DROP : NF_ACCEPT;
}

static struct nf_hook_ops storm_hook_ops = {
	.hook = brLocalstromcontrol,
	BRSEC_HOOK_OWNER
	.pf = NFPROTO_BRIDGE,
	.hooknum = NF_BR_FORWARD,
	.priority = -200,
};

/* Only the rate is copied under the lock; the address shown is fixed text, matching the broadcast
   target that storm_init sets. */
static int storm_show(struct seq_file *m, void *v)
{
	u32 rate;

	read_lock_bh(&storm_lock);
	rate = storm.rate;
	read_unlock_bh(&storm_lock);
	seq_printf(m, "MAC\t\t\rate\n");
	seq_printf(m, "ff:ff:ff:ff:ff:ff\t %dkBps\n", (int)rate);
	return 0;
}

static int storm_open(struct inode *inode, struct file *file)
{
	return single_open(file, storm_show, NULL);
}

static ssize_t storm_write(struct file *file, const char __user *ubuf, size_t count,
			   loff_t *ppos)
{
	char line[STORM_CTL_MAX + 1];
	int ret;

	/* Lines over STORM_CTL_MAX print the usage and return -ENOSPC; a line that parses but names
	   some other MAC still reports count bytes written. */
	ret = brsec_copy_ctl(line, STORM_CTL_MAX, ubuf, count);
	if (ret == -ENOSPC)
		storm_print_usage();
	if (ret < 0)
		return ret;

	write_lock_bh(&storm_lock);
	ret = storm_ctl_apply(&storm, line, count);
	write_unlock_bh(&storm_lock);
	return ret < 0 ? ret : (ssize_t)count;
}

BRSEC_PROC_OPS(storm_proc_ops, storm_open, storm_write);

static int __init storm_init_module(void)
{
	int ret;

	brsec_banner("\r\n", "                   stromcontrol init                \r\n");
	if (storm_initialized) {
		printk(KERN_INFO "already have initialized\r\n");
		return 0;
	}
	write_lock_bh(&storm_lock);
	/* HZ supplies the ticks per second that turn kB/s into bytes per refill period; copies and
	   rate both start at 0, so every frame passes until control lines set them. */
	storm_init(&storm, (u32)jiffies, HZ);
	write_unlock_bh(&storm_lock);

	storm_dir = brsec_create_ctl(STORM_PROC_DIR, STORM_PROC_FILE, &storm_proc_ops);
	if (!storm_dir)
		return -ENOMEM;
	ret = brsec_register_hook(&storm_hook_ops);
	if (ret < 0) {
		brsec_remove_ctl(STORM_PROC_DIR, STORM_PROC_FILE, storm_dir);
		return ret;
	}
	storm_initialized = 1;
	return 0;
}

static void __exit storm_exit_module(void)
{
	/* Unregistering comes first, even when the module was never initialized, so no frame reaches
	   storm_charge while the control file goes away. */
	brsec_unregister_hook(&storm_hook_ops);
	printk(KERN_INFO "strom_control: stoped.\n");
	brsec_banner("\r\n", "                  stromcontrol deinit                  \r\n");
	if (!storm_initialized) {
		printk(KERN_INFO "already have deinitialized\r\n");
		return;
	}
	brsec_remove_ctl(STORM_PROC_DIR, STORM_PROC_FILE, storm_dir);
	storm_initialized = 0;
}

module_init(storm_init_module);
module_exit(storm_exit_module);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Bridge broadcast storm control");
