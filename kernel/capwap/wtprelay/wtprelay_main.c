/*
 * wtprelay: the CAPWAP data channel of the access point in the kernel.
 *
 * The CAPWAP manager registers over netlink (protocol 22) with a start
 * record naming the controller, its UDP data socket and a mode.  In tunnel
 * mode, frames the bridge forwards out of "capwap0" go to the controller
 * behind an 8-byte CAPWAP header through the manager's socket, and the
 * controller's data packets are injected into "capwap0".  In both modes
 * frames of type 0x0019 and frames from the wportal module are queued for
 * the manager, which fetches them with frame requests.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/init.h>
#include <linux/netdevice.h>
#include <linux/etherdevice.h>
#include <linux/if_packet.h>
#include <linux/in.h>
#include <linux/ip.h>
#include <linux/netfilter_ipv4.h>
#include <linux/netfilter_bridge.h>
#include <linux/netlink.h>
#include <linux/semaphore.h>
#include <linux/spinlock.h>
#include <linux/slab.h>
#include <linux/vmalloc.h>
#include <linux/workqueue.h>
#include <net/sock.h>
#include <net/netlink.h>

#include "../common/capwap_kcompat.h"
#include "../common/wportal_api.h"
#include "wtprelay_wire.h"

/* Each pool has 512 units and the manager queue holds at most 512 frames. A packet unit holds the
   CAPWAP header plus the frame within 1800 bytes, a received datagram may be up to 2048 bytes, and
   both socket buffers are set to 1 MiB. */
#define WTP_POOL_UNITS 512
#define WTP_QUEUE_MAX 512
#define WTP_PACKET_UNIT 1800
#define WTP_RECV_BUF 2048
#define WTP_SOCK_BUF (1 << 20)

/* ---- fixed memory pools ---- */

struct wtp_pool {
	spinlock_t lock;
	size_t unit_size;
	u8 *mem;
	/* One byte per unit, nonzero while the unit at the same index of mem is handed out. */
	u8 *used;
};

/* On failure the pool keeps mem NULL, which makes pool_alloc refuse every request. */
static int init_memory_pool(struct wtp_pool *p, size_t unit_size)
{
	printk(KERN_INFO "init_memory_pool unitCount = %d, unitSize= %d\n", WTP_POOL_UNITS,
	       (int)unit_size);
	spin_lock_init(&p->lock);
	p->unit_size = unit_size;
	p->used = kzalloc(WTP_POOL_UNITS, GFP_KERNEL);
	if (!p->used) {
		printk(KERN_ERR "init_memory_pool failed, memery is not enough\n");
		return -ENOMEM;
	}
	p->mem = vzalloc(WTP_POOL_UNITS * unit_size);
	if (!p->mem) {
		printk(KERN_ERR "init_memory_pool failed, memery is not enough to alloc mem unit\n");
		kfree(p->used);
		p->used = NULL;
		return -ENOMEM;
	}
	return 0;
}

static void free_memory_pool(struct wtp_pool *p)
{
	vfree(p->mem);
	kfree(p->used);
	p->mem = NULL;
	p->used = NULL;
}

/* Takes the first free unit found by a linear scan. Returns NULL when the size exceeds the unit,
   the pool has no memory or all 512 units are taken. The _bh lock matters because hooks in softirq
   context and work items both allocate. */
static void *pool_alloc(struct wtp_pool *p, size_t size)
{
	void *unit = NULL;
	int i;

	if (!p->mem || size > p->unit_size) {
		printk(KERN_ERR "NULL == pool[%p] || size[%d] > pool->unitsize[%d]\n", p, (int)size,
		       (int)p->unit_size);
		return NULL;
	}
	spin_lock_bh(&p->lock);
	for (i = 0; i < WTP_POOL_UNITS; i++) {
		if (!p->used[i]) {
			p->used[i] = 1;
			unit = p->mem + (size_t)i * p->unit_size;
			break;
		}
	}
	spin_unlock_bh(&p->lock);
	return unit;
}

/* The index is the byte offset divided by the unit size: with 1800-byte units, mem + 3600 frees
   index 2. A pointer outside the pool or off a unit boundary only triggers a one-time warning.
   NULL is ignored, so error paths can free unconditionally. */
static void pool_free(struct wtp_pool *p, void *unit)
{
	size_t off;

	if (!unit)
		return;
	off = (size_t)((u8 *)unit - p->mem);
	if ((u8 *)unit < p->mem || off >= WTP_POOL_UNITS * p->unit_size || off % p->unit_size) {
		WARN_ONCE(1, "wtprelay: unit %p not from pool %p\n", unit, p);
		return;
	}
	spin_lock_bh(&p->lock);
	p->used[off / p->unit_size] = 0;
	spin_unlock_bh(&p->lock);
}

/* ---- state ---- */

/* A frame on its way: the cloned buffer, where the frame starts relative
 * to skb->data (negative: in the headroom) and its length. */
struct wtp_node {
	/* Owned by the node: a clone or private copy that node_free releases. */
	struct sk_buff *skb;
	/* Nodes from the bridge hook start at the MAC header before skb->data, so off is negative
	   there, e.g. -14; wportal and local-mode frames use 0. */
	int off;
	int len;
	struct list_head link;
	/* Lets the node itself be the work item; the worker finds the node with container_of and frees
	   it. */
	struct work_struct work;
};

/* Manager registration, read by softirq hooks and written from netlink. pid comes from the start
   record and serves both as netlink destination and as the owner of the data socket descriptor; 0
   means no manager, and every hook then accepts. pending counts frame requests that found the
   queue empty. */
static struct {
	pid_t pid;
	int ifindex_out;
	int ifindex_in;
	int pending;
	rwlock_t lock;
} user_proc;

/* Tunnel state; its lock keeps end_tunnel from removing wq while a hook queues work. */
static struct {
	struct socket *udpsock; /* manager's data socket, file reference held */
	struct file *udpfile;
	struct socket *devsock; /* packet socket bound to capwap0 */
	__be32 addr;
	u32 port;
	int fd;
	int mode;
	u8 reserved[WTP_RESERVED_LEN];
	char portal_text[WTP_PORTAL_TEXT_LEN + 1];
	u8 portal_bytes[WTP_PORTAL_BYTES_LEN];
	u32 portal_value;
	struct sockaddr_in ctrl;
	struct workqueue_struct *wq;
	rwlock_t lock;
} kernel_network_info;

/* FIFO of frames awaiting the manager's frame requests; count never exceeds WTP_QUEUE_MAX. */
static struct {
	struct list_head head;
	int count;
	spinlock_t lock;
} k_buff_raw;

static struct sock *nl_sk;
/* Held while one netlink message is handled; exit takes it to wait for a handler in progress. */
static struct semaphore receive_sem;
static struct wtp_pool mp_buffnode, mp_buffpacket;
/* Tracks whether each hook set is registered, so starts and closes register and unregister it only
   once. */
static bool tunnel_hooks_on, lmode_hook_on;

/* Zeroing leaves skb NULL, so node_free on a node that never got a buffer frees only the unit. */
static struct wtp_node *node_get(void)
{
	struct wtp_node *n = pool_alloc(&mp_buffnode, sizeof(*n));

	if (n) {
		memset(n, 0, sizeof(*n));
		INIT_LIST_HEAD(&n->link);
	}
	return n;
}

static void node_free(struct wtp_node *n)
{
	if (!n)
		return;
	if (n->skb)
		consume_skb(n->skb);
	pool_free(&mp_buffnode, n);
}

/* Copies the node's frame to `buf` (at most `cap` bytes); the length
 * copied, or -1 when it does not fit or cannot be read. */
static int node_copy(const struct wtp_node *n, u8 *buf, int cap)
{
	/* Frames longer than cap are refused rather than cut; 1800 - CAPWAP_HDR_LEN bytes is the most
	   do_udp_sendto_wfun accepts. */
	if (n->len > cap || skb_copy_bits(n->skb, n->off, buf, n->len) < 0)
		return -1;
	return n->len;
}

/* ---- frames for the manager ---- */

static int send_to_user(const struct wtp_node *n, pid_t pid)
{
	struct sk_buff *skb;
	struct nlmsghdr *nlh;
	u32 msg_len;

	if (!n || !n->skb || n->len <= 0) {
		printk(KERN_ERR "**** wtp k **** send_to_user NULL == data \r\n");
		return -1;
	}
	msg_len = wtp_nl_msg_len((size_t)n->len);
	skb = alloc_skb(msg_len, GFP_ATOMIC);
	if (!skb)
		return -1;
	nlh = __nlmsg_put(skb, 0, 0, WTP_MSG_FRAME, NLMSG_ALIGN(n->len), 0);
	if (skb_copy_bits(n->skb, n->off, nlmsg_data(nlh), n->len) < 0) {
		kfree_skb(skb);
		return -1;
	}
	return netlink_unicast(nl_sk, skb, (u32)pid, MSG_DONTWAIT);
}

/* Unlinks and returns the oldest node, NULL when the queue is empty; the caller then owns it. */
static struct wtp_node *queue_pop(void)
{
	struct wtp_node *n = NULL;

	spin_lock_bh(&k_buff_raw.lock);
	if (!list_empty(&k_buff_raw.head)) {
		n = list_first_entry(&k_buff_raw.head, struct wtp_node, link);
		list_del_init(&n->link);
		k_buff_raw.count--;
	}
	spin_unlock_bh(&k_buff_raw.lock);
	return n;
}

static void queue_clear(void)
{
	struct wtp_node *n;

	while ((n = queue_pop()))
		node_free(n);
}

/* Queues a clone of the frame (from `off` relative to skb->data) for the
 * manager and serves a pending frame request.  0, or -1 when no node was
 * free (the frame is then lost). */
static int capture_frame(struct sk_buff *skb, int off, int len, const char *nomem)
{
	/* A clone shares the frame data, so the caller's buffer can go on or be dropped without
	   touching the queued one. When 512 frames are already queued the new one is freed, yet 0 is
	   still returned. A pending request is then served with the oldest frame, which may not be
	   this one. */
	struct wtp_node *n = node_get();
	pid_t pid;

	if (!n) {
		printk(KERN_ERR "%s", nomem);
		return -1;
	}
	n->skb = skb_clone(skb, GFP_ATOMIC);
	if (!n->skb) {
		node_free(n);
		printk(KERN_ERR "%s", nomem);
		return -1;
	}
	n->off = off;
	n->len = len;
	spin_lock_bh(&k_buff_raw.lock);
	if (k_buff_raw.count >= WTP_QUEUE_MAX) {
		spin_unlock_bh(&k_buff_raw.lock);
		node_free(n);
	} else {
		list_add_tail(&n->link, &k_buff_raw.head);
		k_buff_raw.count++;
		spin_unlock_bh(&k_buff_raw.lock);
	}

	/* user_proc.lock is held across queue_pop, so two callers cannot both consume one pending
	   request. */
	write_lock_bh(&user_proc.lock);
	pid = user_proc.pid;
	if (user_proc.pending > 0 && pid) {
		n = queue_pop();
		if (n) {
			user_proc.pending--;
			write_unlock_bh(&user_proc.lock);
			send_to_user(n, pid);
			node_free(n);
			return 0;
		}
	}
	write_unlock_bh(&user_proc.lock);
	return 0;
}

/* Target of wportal_sendToCapwap: the frame is taken from skb->data with off 0 and cloned, so the
   caller keeps its buffer. Returns 1 when no manager is registered or skb is NULL, otherwise 0
   whether or not a node was free. */
int kernel_wportal_sendToCapwap(int unused, struct sk_buff *skb)
{
	pid_t pid;

	read_lock_bh(&user_proc.lock);
	pid = user_proc.pid;
	read_unlock_bh(&user_proc.lock);
	if (!pid || !skb)
		return 1;
	capture_frame(skb, 0, (int)skb->len, "**** wtp k **** memery not enough2!\r\n");
	return 0;
}
EXPORT_SYMBOL(kernel_wportal_sendToCapwap);

/* ---- work items ---- */

static void do_udp_sendto_wfun(struct work_struct *w)
{
	struct wtp_node *n = container_of(w, struct wtp_node, work);
	struct cw_msg m;
	struct capwap_hdr_in in;
	struct msghdr msg;
	struct kvec vec;
	u8 *pkt;
	int len, ret;

	if (!n->skb) {
		printk(KERN_ERR "do_udp_sendto NULL == pnode || NULL == pnode->buff");
		node_free(n);
		return;
	}
	pkt = pool_alloc(&mp_buffpacket, WTP_PACKET_UNIT);
	/* A 1500-byte frame gives a datagram of 1500 + CAPWAP_HDR_LEN bytes; a missing packet unit
	   counts as a failed copy. */
	len = pkt ? node_copy(n, pkt + CAPWAP_HDR_LEN, WTP_PACKET_UNIT - CAPWAP_HDR_LEN) : -1;
	if (len < 0) {
		printk(KERN_ERR "kernel_assemble_datamessage failed");
		goto out;
	}
	memset(&in, 0, sizeof(in));
	m.buf = pkt;
	m.cap = CAPWAP_HDR_LEN;
	m.off = 0;
	m.overflow = 0;
	capwap_put_header(&m, &in);

	if (!kernel_network_info.udpsock)
		goto out;
	memset(&msg, 0, sizeof(msg));
	msg.msg_name = &kernel_network_info.ctrl;
	msg.msg_namelen = sizeof(kernel_network_info.ctrl);
	msg.msg_flags = MSG_DONTWAIT;
	vec.iov_base = pkt;
	vec.iov_len = (size_t)len + CAPWAP_HDR_LEN;
	ret = kernel_sendmsg(kernel_network_info.udpsock, &msg, &vec, 1, vec.iov_len);
	if (ret < 1)
		printk(KERN_ERR "kernel_sendto failed, ret = %d\n", ret);
out:
	pool_free(&mp_buffpacket, pkt);
	node_free(n);
}

/* The node only signals that a controller data packet reached the manager's socket, so it is freed
   at once. One datagram is read without blocking, its inner Ethernet frame located and sent
   through the packet socket to ifindex_out; capwap0 then loops it back in as received. */
static void do_sendto_capwap0_wfun(struct work_struct *w)
{
	struct wtp_node *n = container_of(w, struct wtp_node, work);
	struct sockaddr_ll sll;
	struct msghdr msg;
	struct kvec vec;
	size_t off = 0, flen = 0;
	u8 *buf;
	int ret;

	node_free(n);
	if (!kernel_network_info.udpsock)
		return;
	buf = kmalloc(WTP_RECV_BUF, GFP_KERNEL);
	if (!buf)
		return;
	memset(&msg, 0, sizeof(msg));
	vec.iov_base = buf;
	vec.iov_len = WTP_RECV_BUF;
	ret = kernel_recvmsg(kernel_network_info.udpsock, &msg, &vec, 1, WTP_RECV_BUF, MSG_DONTWAIT);
	if (ret < 0) {
		printk(KERN_ERR "kernel_recvfrom failed ret = %d, errno =\n", ret);
		goto out;
	}
	/* A datagram over 2048 bytes arrives cut, so it is dropped rather than forwarded as a partial
	   frame. */
	if (msg.msg_flags & MSG_TRUNC) {
		printk(KERN_ERR "**** wtp k **** capwap datagram over %d bytes dropped\n", WTP_RECV_BUF);
		goto out;
	}
	switch (capwap_parse_data(buf, (size_t)ret, &off, &flen)) {
	case CAPWAP_OK:
		break;
	case CAPWAP_SHORT:
		goto out;
	case CAPWAP_BAD_HLEN:
		printk(KERN_ERR "**** wtp k **** capwap header wrong (%02x %02x) for %d bytes, dropped\n",
		       buf[0], buf[1], ret);
		goto out;
	case CAPWAP_SHORT_FRAME:
		/* Bits 3 to 7 of byte 1 hold the header length in 4-byte words; the logged figure is what
		   remains after the header. */
		printk(KERN_ERR "**** wtp k **** capwap inner frame of %d bytes dropped\n",
		       ret - (int)((buf[1] >> 3) & 0x1F) * 4);
		goto out;
	}
	if (!kernel_network_info.devsock)
		goto out;
	memset(&sll, 0, sizeof(sll));
	sll.sll_family = AF_PACKET;
	sll.sll_protocol = htons(ETH_P_ALL);
	read_lock_bh(&user_proc.lock);
	sll.sll_ifindex = user_proc.ifindex_out;
	read_unlock_bh(&user_proc.lock);
	memset(&msg, 0, sizeof(msg));
	msg.msg_name = &sll;
	msg.msg_namelen = sizeof(sll);
	msg.msg_flags = MSG_DONTWAIT;
	vec.iov_base = buf + off;
	vec.iov_len = flen;
	ret = kernel_sendmsg(kernel_network_info.devsock, &msg, &vec, 1, flen);
	if (ret <= 0)
		printk(KERN_ERR "send to capwap0 failed : ret = %d\n", ret);
out:
	kfree(buf);
}

/* ---- netfilter hooks ---- */

/* Ethernet type of a bridged frame, a VLAN tag held aside counting as 0x8100. */
static int frame_eth_type(const struct sk_buff *skb)
{
	if (!skb_mac_header_was_set(skb) || skb->data - skb_mac_header(skb) < ETH_HLEN)
		return -1;
	if (capwap_vlan_tag_present(skb))
		return ETH_P_8021Q;
	return ntohs(eth_hdr(skb)->h_proto);
}

/* Bridge FORWARD hook acting only on frames leaving through ifindex_out while a manager is
   registered. Type 0x0019 is queued for the manager, and IPv4, ARP and VLAN frames are tunnelled
   by do_udp_sendto_wfun. Every frame it acts on is dropped from the bridge, since it leaves
   through the tunnel or not at all. */
static BRSEC_HOOK_FN(packet_receive)
{
	const struct net_device *out = CAPWAP_HOOK_OUT();
	struct wtp_node *n;
	int type, off;
	pid_t pid;
	int ifout;

	read_lock_bh(&user_proc.lock);
	pid = user_proc.pid;
	ifout = user_proc.ifindex_out;
	read_unlock_bh(&user_proc.lock);
	if (!pid || !out || out->ifindex != ifout)
		return NF_ACCEPT;
	type = frame_eth_type(skb);
	/* For frames past the type check this is at most -14, because frame_eth_type required the MAC
	   header before skb->data. */
	off = skb_mac_header(skb) - skb->data;
	switch (type) {
	case 0x0019:
		printk(KERN_INFO "%s[%d] 0x0019 frame for the manager\n", __FILE__, __LINE__);
		capture_frame(skb, off, (int)skb->len - off, "**** wtp k **** memery not enough!\r\n");
		return NF_DROP;
	case ETH_P_IP:
	case ETH_P_ARP:
	case ETH_P_8021Q:
		break;
	default:
		return NF_DROP;
	}
	/* A tag held aside goes back into the frame before it is tunnelled. */
	if (capwap_vlan_tag_present(skb)) {
		/* Inserting the tag rewrites the data, so a private copy is taken and skb_push moves data
		   back to the MAC header first. The bridge's own buffer is dropped by NF_DROP; the copy
		   belongs to the node. */
		skb = skb_copy(skb, GFP_ATOMIC);
		if (skb) {
			skb_push(skb, (unsigned int)-off);
			skb = capwap_vlan_insert(skb, skb->vlan_proto, capwap_vlan_tag_get(skb));
		}
		/* capwap_vlan_insert has freed the copy when it fails. */
		if (!skb)
			return NF_DROP;
		skb_reset_mac_header(skb);
		off = 0;
		n = node_get();
		if (!n) {
			kfree_skb(skb);
			printk(KERN_ERR "**** wtp k **** memery not enough3!\r\n");
			return NF_DROP;
		}
		n->skb = skb;
	} else {
		n = node_get();
		if (!n) {
			printk(KERN_ERR "**** wtp k **** memery not enough3!\r\n");
			return NF_DROP;
		}
		n->skb = skb_clone(skb, GFP_ATOMIC);
		if (!n->skb) {
			node_free(n);
			return NF_DROP;
		}
	}
	n->off = off;
	/* Whole frame from the MAC header: skb->len 86 with off -14 gives 100 bytes. */
	n->len = (int)n->skb->len - off;
	INIT_WORK(&n->work, do_udp_sendto_wfun);
	read_lock_bh(&kernel_network_info.lock);
	/* Checked under the read lock, so end_tunnel cannot destroy the queue between the test and
	   queue_work; a node that is not queued is freed here. */
	if (!kernel_network_info.wq || !queue_work(kernel_network_info.wq, &n->work))
		node_free(n);
	read_unlock_bh(&kernel_network_info.lock);
	return NF_DROP;
}

/* IPv4 LOCAL_IN hook for packets arriving on ifindex_in: when the leading bytes show a CAPWAP data
   packet, it queues a receive. The packet is always accepted, because it must still reach the
   manager's UDP socket for do_sendto_capwap0_wfun to read it. */
static BRSEC_HOOK_FN(packet_forward_in)
{
	const struct net_device *in = BRSEC_HOOK_IN();
	/* Room for the Ethernet header, an IPv4 header with options and two more bytes. */
	u8 head[WTP_ETH_HLEN + 60 + 2];
	size_t total, got;
	struct wtp_node *n;
	pid_t pid;
	int ifin;

	read_lock_bh(&user_proc.lock);
	pid = user_proc.pid;
	ifin = user_proc.ifindex_in;
	read_unlock_bh(&user_proc.lock);
	if (!pid || !in || in->ifindex != ifin)
		return NF_ACCEPT;
	got = brsec_copy_frame(skb, head, sizeof(head), &total);
	if (!capwap_is_data_packet(head, got))
		return NF_ACCEPT;
	n = node_get();
	if (!n) {
		printk(KERN_ERR "**** wtp k **** memery not enough1!\r\n");
		return NF_DROP;
	}
	INIT_WORK(&n->work, do_sendto_capwap0_wfun);
	read_lock_bh(&kernel_network_info.lock);
	if (!kernel_network_info.wq || !queue_work(kernel_network_info.wq, &n->work))
		node_free(n);
	read_unlock_bh(&kernel_network_info.lock);
	return NF_ACCEPT;
}

/* Local mode: on devices whose name starts with "ra", frames whose two bytes at offset 12 of
   skb->data are 0x00 0x19 are queued whole, from skb->data on, for the manager and dropped;
   everything else passes. */
static BRSEC_HOOK_FN(packet_receive_lmode)
{
	const struct net_device *in = BRSEC_HOOK_IN();
	u8 type[2];
	pid_t pid;

	read_lock_bh(&user_proc.lock);
	pid = user_proc.pid;
	read_unlock_bh(&user_proc.lock);
	if (!pid || !in || strncmp(in->name, "ra", 2) != 0)
		return NF_ACCEPT;
	if (skb->len < 14 || skb_copy_bits(skb, 12, type, 2) < 0 || type[0] != 0x00 || type[1] != 0x19)
		return NF_ACCEPT;
	capture_frame(skb, 0, (int)skb->len, "**** wtp k **** memery not enough!\r\n");
	return NF_DROP;
}

/* Registered together by initKernelSocket and removed in reverse order by end_tunnel. */
static struct nf_hook_ops tunnel_ops[] = {
	{
		.hook = packet_forward_in,
		BRSEC_HOOK_OWNER
		.pf = NFPROTO_IPV4,
		.hooknum = NF_INET_LOCAL_IN,
		.priority = NF_IP_PRI_FIRST,
	},
	{
		.hook = packet_receive,
		BRSEC_HOOK_OWNER
		.pf = NFPROTO_BRIDGE,
		.hooknum = NF_BR_FORWARD,
		.priority = -200,
	},
};

static struct nf_hook_ops lmode_ops = {
	.hook = packet_receive_lmode,
	BRSEC_HOOK_OWNER
	.pf = NFPROTO_BRIDGE,
	.hooknum = NF_BR_PRE_ROUTING,
	.priority = -200,
};

/* ---- registration ---- */

static void set_sock_bufs(struct socket *sock)
{
	struct sock *sk = sock->sk;

	lock_sock(sk);
	sk->sk_userlocks |= SOCK_SNDBUF_LOCK | SOCK_RCVBUF_LOCK;
	WRITE_ONCE(sk->sk_sndbuf, WTP_SOCK_BUF);
	WRITE_ONCE(sk->sk_rcvbuf, WTP_SOCK_BUF);
	release_sock(sk);
}

/* Pointers are cleared under the lock before anything is released. The packet socket was created
   here and is released; for the manager's socket only the file reference from lookup_udp_sock is
   dropped. */
static void release_sockets(void)
{
	struct socket *dev = kernel_network_info.devsock;
	struct file *udp = kernel_network_info.udpfile;

	write_lock_bh(&kernel_network_info.lock);
	kernel_network_info.devsock = NULL;
	kernel_network_info.udpsock = NULL;
	kernel_network_info.udpfile = NULL;
	write_unlock_bh(&kernel_network_info.lock);
	if (dev)
		sock_release(dev);
	if (udp)
		fput(udp);
}

/* The manager's UDP data socket behind descriptor `fd` of process `pid`. */
static int lookup_udp_sock(pid_t pid, int fd)
{
	struct file *file = capwap_fget_of(pid, fd);
	struct socket *sock;
	int err = 0;

	if (!file) {
		err = -EBADF;
	} else {
		sock = capwap_sock_of_file(file);
		if (!sock || !sock->sk)
			err = -ENOTSOCK;
		else if (sock->sk->sk_family != AF_INET || sock->sk->sk_type != SOCK_DGRAM ||
			 sock->sk->sk_protocol != IPPROTO_UDP)
			err = -EPROTOTYPE;
	}
	if (err) {
		if (file)
			fput(file);
		printk(KERN_ERR "**** wtp k **** look up udp sock failed err = %d\n", err);
		return err;
	}
	if (sock->file != file) {
		printk(KERN_INFO "socki_lookup: socket file changed!\n");
		sock->file = file;
	}
	set_sock_bufs(sock);
	printk(KERN_INFO "kernel socket buff send = %d, recv = %d", sock->sk->sk_sndbuf,
	       sock->sk->sk_rcvbuf);
	write_lock_bh(&kernel_network_info.lock);
	kernel_network_info.udpsock = sock;
	kernel_network_info.udpfile = file;
	write_unlock_bh(&kernel_network_info.lock);
	return 0;
}

/* Pending work is flushed before the old sockets are released, so no worker uses them; the hooks
   come last, once sockets and work queue exist. A failed step is only logged, so tunnel mode can
   run with either socket missing, which the workers test for. */
static void initKernelSocket(pid_t pid, int fd)
{
	struct net_device *dev;
	struct socket *sock = NULL;
	struct sockaddr_ll sll;
	struct workqueue_struct *wq;

	printk(KERN_INFO "initKernelSocket begin\n");
	/* A new start replaces the sockets of the previous one. */
	if (kernel_network_info.wq)
		flush_workqueue(kernel_network_info.wq);
	release_sockets();

	dev = dev_get_by_name(&init_net, "capwap0");
	if (!dev) {
		printk(KERN_ERR "dev is NULL!");
	} else {
		printk(KERN_INFO "initKernelSocket begin dev->ifindex = %d\n", dev->ifindex);
		if (capwap_sock_create_kern(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL), &sock) < 0) {
			printk(KERN_ERR "create devsock failed\n");
			sock = NULL;
		} else {
			memset(&sll, 0, sizeof(sll));
			sll.sll_family = AF_PACKET;
			sll.sll_protocol = htons(ETH_P_ALL);
			sll.sll_ifindex = dev->ifindex;
			/* A failed bind is logged and the socket is kept. */
			if (kernel_bind(sock, (struct sockaddr *)&sll, sizeof(sll)) < 0)
				printk(KERN_ERR "bind devsock failed\n");
			set_sock_bufs(sock);
		}
		dev_put(dev);
	}
	write_lock_bh(&kernel_network_info.lock);
	kernel_network_info.devsock = sock;
	write_unlock_bh(&kernel_network_info.lock);

	lookup_udp_sock(pid, fd);

	/* The queue is created once and kept across starts; only end_tunnel destroys it. */
	if (!kernel_network_info.wq) {
		wq = alloc_workqueue("capwap_wq", 0, 1);
		if (!wq)
			printk(KERN_ERR "**** wtp k **** create_workqueue failed!");
		write_lock_bh(&kernel_network_info.lock);
		kernel_network_info.wq = wq;
		write_unlock_bh(&kernel_network_info.lock);
	}
	/* Both hooks or neither: the first is removed again when the second fails. */
	if (!tunnel_hooks_on) {
		if (brsec_register_hook(&tunnel_ops[0]) == 0) {
			if (brsec_register_hook(&tunnel_ops[1]) == 0)
				tunnel_hooks_on = true;
			else
				brsec_unregister_hook(&tunnel_ops[0]);
		}
	}
}

/* Hooks go first so no new work is queued, destroy_workqueue then runs what is left, and only
   after that are the sockets the workers use released. */
static void end_tunnel(void)
{
	struct workqueue_struct *wq;

	if (tunnel_hooks_on) {
		brsec_unregister_hook(&tunnel_ops[1]);
		brsec_unregister_hook(&tunnel_ops[0]);
		tunnel_hooks_on = false;
	}
	write_lock_bh(&kernel_network_info.lock);
	wq = kernel_network_info.wq;
	kernel_network_info.wq = NULL;
	write_unlock_bh(&kernel_network_info.lock);
	if (wq)
		destroy_workqueue(wq);
	release_sockets();
}

static void end_lmode(void)
{
	if (lmode_hook_on) {
		brsec_unregister_hook(&lmode_ops);
		lmode_hook_on = false;
	}
}

/* WTP_CLOSE: `sender` is the message's port ID (0 from unload). */
static void wtp_close(u32 sender, bool unload)
{
	end_tunnel();
	end_lmode();
	write_lock_bh(&kernel_network_info.lock);
	kernel_network_info.addr = 0;
	kernel_network_info.port = 0;
	write_unlock_bh(&kernel_network_info.lock);
	write_lock_bh(&user_proc.lock);
	if (unload || sender == (u32)user_proc.pid)
		user_proc.pid = 0;
	user_proc.pending = 0;
	write_unlock_bh(&user_proc.lock);
	queue_clear();
	printk(KERN_INFO "kernel_receive WTP_CLOSE\r\n");
}

/* A record that fails to parse changes nothing. Otherwise the previous mode's setup is ended, the
   registration and controller address are stored, the portal parameters go to wportal, and the new
   mode's sockets or hook are set up. */
static void wtp_start(const u8 *data, size_t len)
{
	struct wtp_start s;

	if (wtp_start_parse(data, len, &s) < 0) {
		printk(KERN_ERR "**** wtp k **** start record of %d bytes ignored\n", (int)len);
		return;
	}
	/* A start in the other mode family ends what the previous one set up. */
	if (!wtp_mode_tunnel(s.mode))
		end_tunnel();
	if (s.mode != WTP_MODE_LOCAL)
		end_lmode();

	write_lock_bh(&user_proc.lock);
	user_proc.pid = (pid_t)s.pid;
	user_proc.ifindex_out = s.ifindex_out;
	user_proc.ifindex_in = s.ifindex_in;
	write_unlock_bh(&user_proc.lock);
	write_lock_bh(&kernel_network_info.lock);
	kernel_network_info.addr = s.addr;
	kernel_network_info.port = s.port;
	kernel_network_info.fd = s.fd;
	kernel_network_info.mode = s.mode;
	memcpy(kernel_network_info.reserved, s.reserved, sizeof(s.reserved));
	memcpy(kernel_network_info.portal_text, s.portal_text, sizeof(s.portal_text));
	memcpy(kernel_network_info.portal_bytes, s.portal_bytes, sizeof(s.portal_bytes));
	kernel_network_info.portal_value = s.portal_value;
	memset(&kernel_network_info.ctrl, 0, sizeof(kernel_network_info.ctrl));
	kernel_network_info.ctrl.sin_family = AF_INET;
	kernel_network_info.ctrl.sin_addr.s_addr = s.addr;
	kernel_network_info.ctrl.sin_port = htons((u16)s.port);
	write_unlock_bh(&kernel_network_info.lock);

	printk(KERN_INFO "kernel_receive user_proc.ifindex_out = %d\r\n", s.ifindex_out);
	printk(KERN_INFO "kernel_receive user_proc.ifindex_in = %d\r\n", s.ifindex_in);
	printk(KERN_INFO "kernel_receive kernel_network_info.addr = %u\r\n", s.addr);
	printk(KERN_INFO "kernel_receive kernel_network_info.port = %d\r\n", (int)s.port);
	printk(KERN_INFO "kernel_network_info.fdsk = %d\r\n", s.fd);
	printk(KERN_INFO "kernel_network_info.mode = %d\r\n", s.mode);
	printk(KERN_INFO "kernel pid = %d", task_tgid_vnr(current));
	printk(KERN_INFO "kernel_receive user_proc.pid = %d\r\n", (int)s.pid);
	wportal_api_setPara(s.mode, s.addr, s.portal_text, s.portal_value, s.portal_bytes);

	/* An unknown mode is only logged; the registration stored above stays. */
	switch (s.mode) {
	case WTP_MODE_TUNNEL0:
	case WTP_MODE_TUNNEL1:
		initKernelSocket((pid_t)s.pid, s.fd);
		break;
	case WTP_MODE_LOCAL:
		printk(KERN_INFO "local transmit mode \n");
		if (!lmode_hook_on && brsec_register_hook(&lmode_ops) == 0)
			lmode_hook_on = true;
		break;
	default:
		printk(KERN_ERR "wrong capwap mode\n");
		break;
	}
}

/* Messages are handled one at a time; one arriving while another is in progress is dropped, not
   waited for. A frame request gets the oldest queued frame at once, or is counted as pending for
   capture_frame to serve. */
static void kernel_receive(struct sk_buff *skb)
{
	struct wtp_nlhdr h;
	struct wtp_node *n;
	pid_t pid;

	if (down_trylock(&receive_sem)) {
		printk(KERN_ERR "**** wtp k **** trylock failed!\r\n");
		return;
	}
	if (!skb || wtp_nl_parse(skb->data, skb_headlen(skb), &h) < 0)
		goto out;
	switch (h.type) {
	case WTP_MSG_START:
		wtp_start(skb->data, h.len);
		break;
	case WTP_MSG_CLOSE:
		read_lock_bh(&user_proc.lock);
		pid = user_proc.pid;
		read_unlock_bh(&user_proc.lock);
		/* A close is acted on only while a manager is registered. */
		if (pid)
			wtp_close(h.pid, false);
		break;
	case WTP_MSG_FRAME_REQ:
		n = queue_pop();
		if (n) {
			read_lock_bh(&user_proc.lock);
			pid = user_proc.pid;
			read_unlock_bh(&user_proc.lock);
			if (pid)
				send_to_user(n, pid);
			node_free(n);
		} else {
			write_lock_bh(&user_proc.lock);
			user_proc.pending++;
			write_unlock_bh(&user_proc.lock);
		}
		break;
	default:
		break;
	}
out:
	up(&receive_sem);
}

/* Pools and state are set up before the netlink socket, since messages can arrive once it exists;
   the wportal hook is published last. */
static int __init wtprelay_init(void)
{
	struct netlink_kernel_cfg cfg = { .input = kernel_receive };

	printk(KERN_INFO "wtprelay init! support local transmit\r\n");
	memset(&user_proc, 0, sizeof(user_proc));
	rwlock_init(&user_proc.lock);
	memset(&kernel_network_info, 0, sizeof(kernel_network_info));
	rwlock_init(&kernel_network_info.lock);
	INIT_LIST_HEAD(&k_buff_raw.head);
	k_buff_raw.count = 0;
	spin_lock_init(&k_buff_raw.lock);
	sema_init(&receive_sem, 1);
	if (init_memory_pool(&mp_buffnode, sizeof(struct wtp_node)) < 0)
		return -ENOMEM;
	if (init_memory_pool(&mp_buffpacket, WTP_PACKET_UNIT) < 0) {
		free_memory_pool(&mp_buffnode);
		return -ENOMEM;
	}
	nl_sk = netlink_kernel_create(&init_net, WTP_NETLINK_PROTO, &cfg);
	if (!nl_sk) {
		printk(KERN_ERR "can not create a netlink socket\r\n");
		free_memory_pool(&mp_buffpacket);
		free_memory_pool(&mp_buffnode);
		return -1;
	}
	WRITE_ONCE(wportal_sendToCapwap, kernel_wportal_sendToCapwap);
	return 0;
}

/* Teardown runs in reverse: wportal stops calling in, netlink input stops, and the semaphore waits
   for any handler in progress. Only then is everything closed and the pools freed, once no path
   can use them. */
static void __exit wtprelay_exit(void)
{
	printk(KERN_INFO "wtprelay fini!\r\n");
	WRITE_ONCE(wportal_sendToCapwap, NULL);
	/* No start message can arrive once the socket is gone. */
	netlink_kernel_release(nl_sk);
	down(&receive_sem);
	wtp_close(0, true);
	up(&receive_sem);
	queue_clear();
	free_memory_pool(&mp_buffpacket);
	free_memory_pool(&mp_buffnode);
}

module_init(wtprelay_init);
module_exit(wtprelay_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("CAPWAP data channel relay between capwap0 and the controller");
