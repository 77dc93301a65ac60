/*
 * Test stand-in for the outside wportal module: exports what the relay
 * uses, records the parameters it was given and hands frames written to a
 * parameter file to the relay.
 *
 *   /sys/module/wportal/parameters/last_para   "calls=N mode=M addr=A value=V bytes=HEX text=T"
 *   /sys/module/wportal/parameters/send_frame  write HEX: one frame through
 *                                              wportal_sendToCapwap; read:
 *                                              "sent=N ret=R" (R = last result,
 *                                              -99 with no hook set)
 */
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/kernel.h>
#include <linux/netdevice.h>
#include <linux/skbuff.h>
#include <linux/spinlock.h>

#include "../common/wportal_api.h"

wportal_send_fn wportal_sendToCapwap;
EXPORT_SYMBOL(wportal_sendToCapwap);

static DEFINE_SPINLOCK(standin_lock);
static char last_para[192] = "calls=0";
static unsigned int para_calls;
static unsigned int sent;
static int last_ret = -99;

void wportal_api_setPara(int mode, __be32 addr, const char *text, u32 value, const u8 *bytes)
{
	spin_lock_bh(&standin_lock);
	para_calls++;
	snprintf(last_para, sizeof(last_para), "calls=%u mode=%d addr=%pI4 value=%u bytes=%6phN text=%s",
		 para_calls, mode, &addr, value, bytes, text);
	spin_unlock_bh(&standin_lock);
}
EXPORT_SYMBOL(wportal_api_setPara);

static int last_para_get(char *buf, const struct kernel_param *kp)
{
	int n;

	spin_lock_bh(&standin_lock);
	n = scnprintf(buf, PAGE_SIZE, "%s\n", last_para);
	spin_unlock_bh(&standin_lock);
	return n;
}

static const struct kernel_param_ops last_para_ops = { .get = last_para_get };
module_param_cb(last_para, &last_para_ops, NULL, 0444);

static int send_frame_set(const char *val, const struct kernel_param *kp)
{
	size_t n = strcspn(val, "\n");
	struct sk_buff *skb;
	wportal_send_fn fn;

	if (n % 2 || n / 2 < ETH_HLEN || n / 2 > 1600)
		return -EINVAL;
	skb = alloc_skb(n / 2 + NET_IP_ALIGN, GFP_KERNEL);
	if (!skb)
		return -ENOMEM;
	skb_reserve(skb, NET_IP_ALIGN);
	if (hex2bin(skb_put(skb, n / 2), val, n / 2)) {
		kfree_skb(skb);
		return -EINVAL;
	}
	skb_reset_mac_header(skb);
	fn = READ_ONCE(wportal_sendToCapwap);
	last_ret = fn ? fn(0, skb) : -99;
	sent++;
	kfree_skb(skb);
	return 0;
}

static int send_frame_get(char *buf, const struct kernel_param *kp)
{
	return scnprintf(buf, PAGE_SIZE, "sent=%u ret=%d\n", sent, last_ret);
}

static const struct kernel_param_ops send_frame_ops = { .set = send_frame_set, .get = send_frame_get };
module_param_cb(send_frame, &send_frame_ops, NULL, 0644);

static int __init wportal_standin_init(void)
{
	return 0;
}

static void __exit wportal_standin_exit(void)
{
}

module_init(wportal_standin_init);
module_exit(wportal_standin_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("wportal test stand-in");
