/*
 * capwapif: the "capwap0" Ethernet device, local end of the CAPWAP data
 * tunnel.  Every frame transmitted on it comes straight back into the stack
 * as received on it, so that it can be a bridge port: the relay injects
 * frames from the controller by sending them on it, and catches the frames
 * the bridge forwards out of it.
 */
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/kernel.h>
#include <linux/init.h>
#include <linux/netdevice.h>
#include <linux/etherdevice.h>
#include <linux/skbuff.h>
#include <linux/sockios.h>
#include <linux/version.h>

/* Levels: above 0 logs each transmitted frame, 2 and above logs errors, above 2 adds entry and
   exit traces. */
static int capwapif_debug;
module_param_named(debug, capwapif_debug, int, 0644);
MODULE_PARM_DESC(debug, "message level: >0 per frame, >=2 errors, >2 traces");

#define CAPWAPIF_MSG(level_ok, text) \
	do { \
		if (level_ok) \
			printk(KERN_INFO "%s[%d](%s)%s\n", __FILE__, __LINE__, __func__, text); \
	} while (0)
#define CAPWAPIF_ENTER() CAPWAPIF_MSG(capwapif_debug > 2, "enter")
#define CAPWAPIF_LEAVE(ret) \
	do { \
		if (capwapif_debug > 2) \
			printk(KERN_INFO "%s[%d](%s)finish..%d\n", __FILE__, __LINE__, __func__, \
			       (int)(ret)); \
	} while (0)
#define CAPWAPIF_ERR(text) CAPWAPIF_MSG(capwapif_debug >= 2, text)

/* Set only after registration succeeds; NULL otherwise, which capwapif_exit checks. */
static struct net_device *capwapif_dev;

/* Fixed address; first byte 0xFE has the locally administered bit set and the group bit clear. */
static const u8 capwapif_addr[ETH_ALEN] = { 0xFE, 0xFF, 0x01, 0x01, 0x01, 0x01 };

/* IFF_RUNNING is set by hand; capwapif_start_xmit drops frames while it is clear. */
static int capwapif_open(struct net_device *dev)
{
	CAPWAPIF_ENTER();
	dev->flags |= IFF_RUNNING;
	CAPWAPIF_LEAVE(0);
	return 0;
}

static int capwapif_stop(struct net_device *dev)
{
	CAPWAPIF_ENTER();
	dev->flags &= ~IFF_RUNNING;
	CAPWAPIF_LEAVE(0);
	return 0;
}

/* The 16 private ioctl numbers succeed without doing anything; any other command is refused. */
static int capwapif_ioctl(struct net_device *dev, struct ifreq *ifr, int cmd)
{
	CAPWAPIF_ENTER();
	if (cmd >= SIOCDEVPRIVATE && cmd <= SIOCDEVPRIVATE + 15) {
		CAPWAPIF_LEAVE(0);
		return 0;
	}
	CAPWAPIF_MSG(capwapif_debug > 2, "invalid ioctl");
	return -EOPNOTSUPP;
}

#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 15, 0)
static int capwapif_siocdevprivate(struct net_device *dev, struct ifreq *ifr,
				   void __user *data, int cmd)
{
	return capwapif_ioctl(dev, ifr, cmd);
}
#endif

/* Loops each frame back: eth_type_trans sets skb->dev to dev, pulls the Ethernet header and sets
   the protocol, and netif_rx hands the frame to the stack as if received on capwap0. Every path
   returns NETDEV_TX_OK, so the buffer is always consumed, either passed on or freed. */
static netdev_tx_t capwapif_start_xmit(struct sk_buff *skb, struct net_device *dev)
{
	CAPWAPIF_ENTER();
	if (!skb || !dev || skb->len < ETH_HLEN) {
		CAPWAPIF_ERR("skb error...");
		if (skb)
			dev_kfree_skb_any(skb);
		return NETDEV_TX_OK;
	}
	if (capwapif_debug > 0)
		printk(KERN_INFO "%s[%d](%s)capwap xmit , dev name is %d\n", __FILE__, __LINE__,
		       __func__, dev->ifindex);
	skb->protocol = eth_type_trans(skb, dev);
	if (!(dev->flags & IFF_RUNNING)) {
		CAPWAPIF_ERR("netdevice is down...");
		dev_kfree_skb_any(skb);
		return NETDEV_TX_OK;
	}
	/* Passes only when dev is the device this module registered. */
	if (skb->dev == capwapif_dev) {
		/* Received again: no longer owned by the sending socket. */
		skb_orphan(skb);
		netif_rx(skb);
	} else {
		CAPWAPIF_ERR("netdevice is wrong");
		dev_kfree_skb_any(skb);
	}
	CAPWAPIF_LEAVE(NETDEV_TX_OK);
	return NETDEV_TX_OK;
}

static const struct net_device_ops capwapif_ops = {
	.ndo_open = capwapif_open,
	.ndo_stop = capwapif_stop,
	.ndo_start_xmit = capwapif_start_xmit,
#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 15, 0)
	.ndo_siocdevprivate = capwapif_siocdevprivate,
	.ndo_eth_ioctl = capwapif_ioctl,
#else
	.ndo_do_ioctl = capwapif_ioctl,
#endif
};

static int __init capwapif_init(void)
{
	struct net_device *dev;

#if LINUX_VERSION_CODE >= KERNEL_VERSION(3, 17, 0)
	/* One transmit and one receive queue with Ethernet defaults. */
	dev = alloc_netdev_mqs(0, "capwap0", NET_NAME_UNKNOWN, ether_setup, 1, 1);
#else
	dev = alloc_netdev_mqs(0, "capwap0", ether_setup, 1, 1);
#endif
	if (!dev) {
		CAPWAPIF_ERR("ptr is null...");
		/* Failures still return 0, so the module loads with no device and capwapif_dev stays NULL. */
		return 0;
	}
	if (!dev->dev_addr) {
		CAPWAPIF_ERR("dev addr is null...");
		free_netdev(dev);
		return 0;
	}
	dev->netdev_ops = &capwapif_ops;
#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 15, 0)
	eth_hw_addr_set(dev, capwapif_addr);
#else
	memcpy(dev->dev_addr, capwapif_addr, ETH_ALEN);
#endif
	/* MTU 1600, also set as the maximum so it cannot be raised past that. */
	dev->mtu = 1600;
#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 10, 0)
	dev->max_mtu = 1600;
#endif
	if (register_netdev(dev)) {
		CAPWAPIF_ERR("register failed...");
		free_netdev(dev);
		return 0;
	}
	/* Marked running at once, so frames pass even before capwapif_open runs. */
	dev->flags |= IFF_RUNNING;
	capwapif_dev = dev;
	return 0;
}

static void __exit capwapif_exit(void)
{
	printk(KERN_INFO "capwap_module_finit!\n");
	if (capwapif_dev) {
		unregister_netdev(capwapif_dev);
		free_netdev(capwapif_dev);
		capwapif_dev = NULL;
	}
}

module_init(capwapif_init);
module_exit(capwapif_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("capwap0: loop-back Ethernet device of the CAPWAP data tunnel");
