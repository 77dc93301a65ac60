/*
 * brarpguard: drops ARP packets forwarded by the bridge from a wired port
 * unless their sender MAC and IPv4 address form a pair on the allow list.
 * Driven through /proc/arp_security/arpfilter.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/init.h>
#include <linux/skbuff.h>
#include <linux/netdevice.h>
#include <linux/netfilter_bridge.h>
#include <linux/spinlock.h>
#include <linux/uaccess.h>

#include "../common/brsec_ctlfile.h"
#include "../common/brsec_kcompat.h"
#include "arpguard_core.h"

#define ARPG_PROC_DIR "arp_security"
#define ARPG_PROC_FILE "arpfilter"

/* The hook only reads the table and takes the plain read lock in softirq context; process-context
   users take the _bh variants so a hook on the same CPU cannot interrupt them while they hold the
   lock. */
static DEFINE_RWLOCK(arpg_lock);
static struct arpg_table arpg_table;
static struct proc_dir_entry *arpg_dir;
/* Set only after both the proc file and the hook are in place; init and exit check it, so a
   repeated call returns early. */
static int arpg_initialized;

static BRSEC_HOOK_FN(brLocalArpFilter)
{
	const struct net_device *in = BRSEC_HOOK_IN();
	u8 frame[18 + 18];
	size_t total, len;
	int allowed;

	/* Frames that entered on a device whose name begins with "ra" pass without any check; when no
	   input device is given, the check still applies. */
	if (in && strncmp(in->name, "ra", 2) == 0)
		return NF_ACCEPT;
	/* At most sizeof(frame) bytes are copied, and a shorter frame gives a smaller len that
	   arpg_frame_allowed receives as is; a frame with no MAC header passes. */
	len = brsec_copy_frame(skb, frame, sizeof(frame), &total);
	if (len == 0)
		return NF_ACCEPT;

	read_lock(&arpg_lock);
	allowed = arpg_frame_allowed(&arpg_table, frame, len);
	read_unlock(&arpg_lock);
	return allowed ? NF_ACCEPT : NF_DROP;
}

static struct nf_hook_ops arpg_hook_ops = {
	.hook = brLocalArpFilter,
	BRSEC_HOOK_OWNER
	.pf = NFPROTO_BRIDGE,
	.hooknum = NF_BR_FORWARD,
	.priority = -200,
};

static int arpg_show(struct seq_file *m, void *v)
{
	int16_t i;

	read_lock_bh(&arpg_lock);
	seq_printf(m, "arp filter enable =%d\n", arpg_table.enabled);
	seq_printf(m, "MAC\t\tip\n");
	for (i = arpg_table.head; i != ARPG_NIL; i = arpg_table.node[i].lnext) {
		const struct arpg_node *n = &arpg_table.node[i];

		seq_printf(m, "%02x:%02x:%02x:%02x:%02x:%02x\t %x\n", n->mac[0], n->mac[1],
			   n->mac[2], n->mac[3], n->mac[4], n->mac[5], n->key);
	}
	read_unlock_bh(&arpg_lock);
	return 0;
}

static int arpg_open(struct inode *inode, struct file *file)
{
	return single_open(file, arpg_show, NULL);
}

static ssize_t arpg_write(struct file *file, const char __user *ubuf, size_t count,
			  loff_t *ppos)
{
	char line[ARPG_CTL_MAX + 1];
	int ret;

	/* An over-long write prints the usage and fails with -ENOSPC; on success count is at most
	   ARPG_CTL_MAX, which meets arpg_ctl_apply's precondition, and the whole write is reported as
	   consumed. */
	ret = brsec_copy_ctl(line, ARPG_CTL_MAX, ubuf, count);
	if (ret == -ENOSPC)
		arpg_print_usage();
	if (ret < 0)
		return ret;

	write_lock_bh(&arpg_lock);
	ret = arpg_ctl_apply(&arpg_table, line, count);
	write_unlock_bh(&arpg_lock);
	return ret < 0 ? ret : (ssize_t)count;
}

BRSEC_PROC_OPS(arpg_proc_ops, arpg_open, arpg_write);

static int __init arpg_init(void)
{
	int ret;

	brsec_banner("\r\n", "                   arpfilter init                  \r\n");
	if (arpg_initialized) {
		printk(KERN_INFO "already have initialized\r\n");
		return 0;
	}
	write_lock_bh(&arpg_lock);
	arpg_table_init(&arpg_table);
	write_unlock_bh(&arpg_lock);

	arpg_dir = brsec_create_ctl(ARPG_PROC_DIR, ARPG_PROC_FILE, &arpg_proc_ops);
	if (!arpg_dir)
		return -ENOMEM;
	ret = brsec_register_hook(&arpg_hook_ops);
	if (ret < 0) {
		brsec_remove_ctl(ARPG_PROC_DIR, ARPG_PROC_FILE, arpg_dir);
		return ret;
	}
	arpg_initialized = 1;
	return 0;
}

/* The hook is removed before the table is emptied, so no forwarded frame reads it while it
   changes. */
static void __exit arpg_exit(void)
{
	brsec_unregister_hook(&arpg_hook_ops);
	printk(KERN_INFO "arp_filter: stoped.\n");
	brsec_banner("\r\n", "                  arpfilter deinit                  \r\n");
	if (!arpg_initialized) {
		printk(KERN_INFO "already have deinitialized\r\n");
		return;
	}
	write_lock_bh(&arpg_lock);
	arpg_remove_all(&arpg_table);
	arpg_table.enabled = 0;
	write_unlock_bh(&arpg_lock);
	brsec_remove_ctl(ARPG_PROC_DIR, ARPG_PROC_FILE, arpg_dir);
	arpg_initialized = 0;
}

module_init(arpg_init);
module_exit(arpg_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Bridge ARP filter");
