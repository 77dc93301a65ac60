/*
 * vmtool: network test helper run inside the kernel test VM (built static).
 *
 *   vmtool frames OUT COUNT HEX RECV[,RECV...] [WAIT_MS]
 *       Sends COUNT copies of the Ethernet frame HEX (each followed by an
 *       8-byte tag) on OUT, then counts per receiving interface the frames
 *       carrying the tag.  Prints "RECV=N ..." and "sent_ms=T".
 *       Interfaces are "ifname" or "netns:ifname" (a namespace of "ip netns").
 *   vmtool dnsserver ADDR ANSWER_IP LOGFILE
 *       A DNS server on ADDR:53 that answers A queries with ANSWER_IP (TTL 60),
 *       other queries with no answer, and logs every datagram to LOGFILE.
 *   vmtool dnsquery SERVER NAME TYPE [qr] [raw=HEX] [wait=MS]
 *       Sends one query (or the raw payload HEX) to SERVER:53 and prints what
 *       came back: rcode, flags, counts, whether the question came back
 *       unchanged, the first A answer and its TTL, the sender, and the IPv4
 *       and UDP checksums of the reply as captured on the wire.
 *   vmtool write FILE TEXT
 *       Writes TEXT with one write() and prints "ok" or the errno name.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static void die(const char *what)
{
	perror(what);
	exit(2);
}

static long now_ms(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

/* Unlike the other hex readers, a pair that is not hex ends the tool with 2 instead of ending the
   parse. Only spaces and colons are skipped. */
static size_t from_hex(const char *hex, uint8_t *out, size_t max)
{
	size_t n = 0;

	while (hex[0] && hex[1] && n < max) {
		unsigned int b;

		if (hex[0] == ' ' || hex[0] == ':') {
			hex++;
			continue;
		}
		if (sscanf(hex, "%2x", &b) != 1) {
			fprintf(stderr, "bad hex at %s\n", hex);
			exit(2);
		}
		out[n++] = (uint8_t)b;
		hex += 2;
	}
	return n;
}

/* A packet socket bound to "[netns:]ifname". */
static int packet_socket(const char *spec, int *ifindex)
{
	/* The old namespace is kept open in self and restored after the bind. This way cmd_frames can
	   open receivers and OUT in different namespaces one after another, and each socket stays in
	   the namespace it was made in. */
	char ns[64] = "", ifname[IF_NAMESIZE + 1];
	const char *colon = strchr(spec, ':');
	struct sockaddr_ll sll;
	int self = -1, fd, one = 1;

	if (colon) {
		snprintf(ns, sizeof(ns), "%.*s", (int)(colon - spec), spec);
		snprintf(ifname, sizeof(ifname), "%s", colon + 1);
	} else {
		snprintf(ifname, sizeof(ifname), "%s", spec);
	}
	if (ns[0]) {
		char path[128];
		int nsfd;

		/* The current namespace must be opened before setns, or there would be no way back. */
		self = open("/proc/self/ns/net", O_RDONLY);
		snprintf(path, sizeof(path), "/run/netns/%s", ns);
		nsfd = open(path, O_RDONLY);
		if (self < 0 || nsfd < 0 || setns(nsfd, CLONE_NEWNET) < 0)
			die(path);
		close(nsfd);
	}
	fd = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
	if (fd < 0)
		die("socket");
	*ifindex = (int)if_nametoindex(ifname);
	if (*ifindex == 0)
		die(ifname);
	memset(&sll, 0, sizeof(sll));
	sll.sll_family = AF_PACKET;
	sll.sll_protocol = htons(ETH_P_ALL);
	sll.sll_ifindex = *ifindex;
	if (bind(fd, (struct sockaddr *)&sll, sizeof(sll)) < 0)
		die("bind");
	setsockopt(fd, SOL_PACKET, PACKET_AUXDATA, &one, sizeof(one));
	if (self >= 0) {
		if (setns(self, CLONE_NEWNET) < 0)
			die("setns back");
		close(self);
	}
	return fd;
}

/* The search tries every position from byte 12 on, past the two MAC addresses, so the tag is found
   wherever it sits in the frame. */
static int has_tag(const uint8_t *p, size_t n, const uint8_t *tag)
{
	size_t i;

	for (i = 12; i + 8 <= n; i++)
		if (memcmp(p + i, tag, 8) == 0)
			return 1;
	return 0;
}

static int cmd_frames(int argc, char **argv)
{
	uint8_t frame[2048], tag[8], buf[4096];
	const char *names[16];
	int fds[16], counts[16] = { 0 }, nrecv = 0, out, ifindex, i, count;
	/* The wait after sending defaults to 300 ms. */
	long wait_ms = argc > 6 ? atol(argv[6]) : 300, t0, sent_ms, deadline;
	size_t len;
	char *list, *tok;

	if (argc < 6)
		return 2;
	count = atoi(argv[3]);
	/* Eight bytes are left free for the tag appended below. */
	len = from_hex(argv[4], frame, sizeof(frame) - 8);
	/* The list is copied because strtok writes into it. names point into the copy, and at most 16
	   receivers are taken. */
	list = strdup(argv[5]);
	for (tok = strtok(list, ","); tok && nrecv < 16; tok = strtok(NULL, ",")) {
		names[nrecv] = tok;
		fds[nrecv++] = packet_socket(tok, &ifindex);
	}
	/* OUT is opened last, so ifindex ends up holding the OUT interface that the sends below
	   address. Opening it earlier would make them go to the last receiver. */
	out = packet_socket(argv[2], &ifindex);

	/* A fresh random tag, seeded by time and pid, keeps frames from earlier runs out of the
	   counts. */
	srandom((unsigned int)(now_ms() ^ getpid()));
	for (i = 0; i < 8; i++)
		tag[i] = (uint8_t)random();
	memcpy(frame + len, tag, 8);
	len += 8;

	t0 = now_ms();
	for (i = 0; i < count; i++) {
		struct sockaddr_ll sll;

		memset(&sll, 0, sizeof(sll));
		sll.sll_family = AF_PACKET;
		sll.sll_ifindex = ifindex;
		sll.sll_halen = 6;
		memcpy(sll.sll_addr, frame, 6);
		if (sendto(out, frame, len, 0, (struct sockaddr *)&sll, sizeof(sll)) < 0)
			die("sendto");
	}
	/* sent_ms covers only the send loop, not the wait for receivers. */
	sent_ms = now_ms() - t0;

	deadline = now_ms() + wait_ms;
	for (;;) {
		struct pollfd pfd[16];
		long left = deadline - now_ms();

		if (left <= 0)
			break;
		for (i = 0; i < nrecv; i++) {
			pfd[i].fd = fds[i];
			pfd[i].events = POLLIN;
		}
		if (poll(pfd, (nfds_t)nrecv, (int)left) <= 0)
			continue;
		for (i = 0; i < nrecv; i++) {
			if (pfd[i].revents & POLLIN) {
				/* Reads one frame per ready socket per round. Others still queued wake the next
				   poll. */
				ssize_t n = recv(fds[i], buf, sizeof(buf), MSG_DONTWAIT);

				if (n > 0 && has_tag(buf, (size_t)n, tag))
					counts[i]++;
			}
		}
	}
	for (i = 0; i < nrecv; i++)
		printf("%s=%d ", names[i], counts[i]);
	printf("sent_ms=%ld\n", sent_ms);
	return 0;
}

/* ---- DNS ---- */

static size_t put_name(uint8_t *p, const char *name)
{
	/* Writes each label as its length byte then its text, and ends with a zero byte. For example,
	   "a.bc" becomes 01 'a' 02 'b' 'c' 00, which is 6 bytes, and "" gives the single 00. */
	size_t n = 0;

	while (*name) {
		const char *dot = strchr(name, '.');
		size_t l = dot ? (size_t)(dot - name) : strlen(name);

		p[n++] = (uint8_t)l;
		memcpy(p + n, name, l);
		n += l;
		name += l;
		if (*name == '.')
			name++;
	}
	p[n++] = 0;
	return n;
}

/* Reads an uncompressed name at `off` into dotted text; returns the offset after it. */
static size_t get_name(const uint8_t *p, size_t len, size_t off, char *out, size_t max)
{
	size_t o = 0;

	out[0] = '\0';
	while (off < len && p[off] != 0) {
		size_t l = p[off];

		/* A length over 63 also refuses compression pointers, whose first byte is 0xC0 or more.
		   The o+l+2 test leaves room for the dot and the terminator. */
		if (l > 63 || off + 1 + l > len || o + l + 2 > max)
			return 0;
		if (o)
			out[o++] = '.';
		memcpy(out + o, p + off + 1, l);
		o += l;
		out[o] = '\0';
		off += 1 + l;
	}
	/* off < len means the zero terminator was found, and the returned offset points just past it.
	   0 means failure. */
	return off < len ? off + 1 : 0;
}

static int cmd_dnsserver(int argc, char **argv)
{
	struct sockaddr_in sa;
	struct in_addr answer;
	FILE *log;
	int fd, one = 1;

	if (argc < 5)
		return 2;
	fd = socket(AF_INET, SOCK_DGRAM, 0);
	/* SO_REUSEADDR lets a restarted server bind port 53 again at once. */
	setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
	memset(&sa, 0, sizeof(sa));
	sa.sin_family = AF_INET;
	sa.sin_port = htons(53);
	inet_pton(AF_INET, argv[2], &sa.sin_addr);
	inet_pton(AF_INET, argv[3], &answer);
	if (bind(fd, (struct sockaddr *)&sa, sizeof(sa)) < 0)
		die("bind 53");
	log = fopen(argv[4], "a");
	if (!log)
		die(argv[4]);
	for (;;) {
		uint8_t q[1500], r[1600];
		struct sockaddr_in from;
		socklen_t fl = sizeof(from);
		ssize_t n = recvfrom(fd, q, sizeof(q), 0, (struct sockaddr *)&from, &fl);
		char name[300];
		size_t end, rl;
		unsigned int type;

		if (n < 0)
			continue;
		/* The question name starts right after the 12-byte header. */
		end = n >= 12 ? get_name(q, (size_t)n, 12, name, sizeof(name)) : 0;
		/* The name must be followed by at least the 4 bytes of type and class. */
		if (end == 0 || end + 4 > (size_t)n) {
			fprintf(log, "malformed len=%zd from=%s\n", n, inet_ntoa(from.sin_addr));
			fflush(log);
			continue;
		}
		type = (unsigned int)q[end] << 8 | q[end + 1];
		fprintf(log, "query name=%s type=%u qr=%d from=%s\n", name, type, q[2] >> 7,
			inet_ntoa(from.sin_addr));
		fflush(log);
		/* Datagrams already marked as responses are logged but never answered. */
		if (q[2] & 0x80)
			continue;
		/* The reply copies only the header and the first question, so the NS and AR counts (bytes
		   8 to 11) are cleared along with the answer count. */
		rl = end + 4;
		memcpy(r, q, rl);
		/* Setting QR keeps the opcode and RD bits of byte 2. Byte 3 becomes RA with rcode 0. */
		r[2] |= 0x80;
		r[3] = 0x80;
		r[6] = r[8] = r[9] = r[10] = r[11] = 0;
		/* The answer count is 1 only for type A, and 0 for any other type. */
		r[7] = type == 1;
		if (type == 1) {
			/* The answer record uses name pointer 0xC00C (offset 12), type A, class IN, TTL 60 and
			   a 4-byte rdata, followed by the address. */
			const uint8_t a[12] = { 0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4 };

			memcpy(r + rl, a, 12);
			memcpy(r + rl + 12, &answer, 4);
			rl += 16;
		}
		sendto(fd, r, rl, 0, (struct sockaddr *)&from, fl);
	}
	return 0;
}

/* Computes the Internet checksum: a big-endian 16-bit sum starting from sum, with an odd last byte
   taken as the high-order byte, carries folded, and the result complemented. Over data that
   includes a correct checksum it returns 0. */
static uint16_t csum16(const uint8_t *p, size_t n, uint32_t sum)
{
	size_t i;

	for (i = 0; i + 1 < n; i += 2)
		sum += (uint32_t)p[i] << 8 | p[i + 1];
	if (n & 1)
		sum += (uint32_t)p[n - 1] << 8;
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return (uint16_t)~sum;
}

/* Finds the captured reply (UDP from port 53 to `port`) and checks its checksums. */
static void check_captured(int pfd, uint16_t port, const char **ipc, const char **udpc)
{
	/* Reads the queued packets without waiting. It returns "none" for both when the queue runs
	   dry, or stops at the first reply that matches. */
	uint8_t buf[2048];
	char ctrl[256];

	*ipc = *udpc = "none";
	for (;;) {
		struct iovec iov = { buf, sizeof(buf) };
		struct msghdr mh;
		struct cmsghdr *c;
		int not_ready = 0;
		ssize_t n;
		size_t ihl, ulen;

		memset(&mh, 0, sizeof(mh));
		mh.msg_iov = &iov;
		mh.msg_iovlen = 1;
		mh.msg_control = ctrl;
		mh.msg_controllen = sizeof(ctrl);
		n = recvmsg(pfd, &mh, MSG_DONTWAIT);
		if (n <= 0)
			return;
		for (c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
			if (c->cmsg_level == SOL_PACKET && c->cmsg_type == PACKET_AUXDATA) {
				struct tpacket_auxdata aux;

				memcpy(&aux, CMSG_DATA(c), sizeof(aux));
				/* With the checksum not yet filled in (offloaded), the UDP field holds only a
				   partial sum. The result is then reported as "partial" instead of being judged. */
				not_ready = (aux.tp_status & TP_STATUS_CSUMNOTREADY) != 0;
			}
		}
		/* SOCK_DGRAM packet socket: starts at the IPv4 header. */
		if (n < 28 || buf[0] >> 4 != 4 || buf[9] != 17)
			continue;
		/* The IHL field counts 32-bit words, so 5 gives a 20-byte header. */
		ihl = (size_t)(buf[0] & 15) * 4;
		if ((size_t)n < ihl + 8)
			continue;
		/* Only a datagram from port 53 to the query's own local port counts as the reply. */
		if (((buf[ihl] << 8) | buf[ihl + 1]) != 53 || ((buf[ihl + 2] << 8) | buf[ihl + 3]) != port)
			continue;
		*ipc = csum16(buf, ihl, 0) == 0 ? "ok" : "bad";
		/* The length from the UDP header bounds the checksum, not the captured size. */
		ulen = (size_t)buf[ihl + 4] << 8 | buf[ihl + 5];
		if (not_ready) {
			*udpc = "partial";
		} else if (ulen < 8 || ihl + ulen > (size_t)n) {
			*udpc = "bad";
		} else if (buf[ihl + 6] == 0 && buf[ihl + 7] == 0) {
			*udpc = "none";
		} else {
			/* The pseudo-header sum is protocol 17 plus the UDP length plus the addresses at bytes
			   12 to 19. csum16 returns a complement, so the ~ recovers the folded address sum. */
			uint32_t sum = 17 + (uint32_t)ulen;
			uint8_t pseudo[8];

			memcpy(pseudo, buf + 12, 8);
			sum += (uint32_t)(uint16_t)~csum16(pseudo, 8, 0);
			*udpc = csum16(buf + ihl, ulen, sum) == 0 ? "ok" : "bad";
		}
		return;
	}
}

static int cmd_dnsquery(int argc, char **argv)
{
	uint8_t q[600], r[1600];
	struct sockaddr_in sa, me;
	socklen_t ml = sizeof(me);
	size_t ql, qsec;
	long wait_ms = 1500, deadline;
	int fd, pfd, i, qr = 0, type;
	const char *raw = NULL, *ipc, *udpc;
	uint16_t id;

	if (argc < 5)
		return 2;
	type = atoi(argv[4]);
	for (i = 5; i < argc; i++) {
		if (strcmp(argv[i], "qr") == 0)
			qr = 1;
		else if (strncmp(argv[i], "raw=", 4) == 0)
			raw = argv[i] + 4;
		else if (strncmp(argv[i], "wait=", 5) == 0)
			wait_ms = atol(argv[i] + 5);
	}
	/* The capture socket is opened before the query is sent so the reply lands in its queue. It is
	   bound to no interface, so it sees IPv4 on every interface. */
	pfd = socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_IP));
	if (pfd < 0)
		die("packet socket");
	/* i is reused as the value 1 for the socket option. */
	i = 1;
	setsockopt(pfd, SOL_PACKET, PACKET_AUXDATA, &i, sizeof(i));

	srandom((unsigned int)(now_ms() ^ getpid()));
	/* The random id lets replies to other queries be skipped. Raw payloads carry their own id and
	   are not matched. */
	id = (uint16_t)random();
	if (raw) {
		ql = from_hex(raw, q, sizeof(q));
		qsec = 0;
	} else {
		memset(q, 0, 12);
		q[0] = (uint8_t)(id >> 8);
		q[1] = (uint8_t)id;
		/* 0x01 is the RD bit. With qr set, 0x80 marks the query itself as a response. */
		q[2] = qr ? 0x81 : 0x01;
		q[5] = 1;
		ql = 12 + put_name(q + 12, argv[3]);
		q[ql++] = (uint8_t)(type >> 8);
		q[ql++] = (uint8_t)type;
		q[ql++] = 0;
		q[ql++] = 1;
		/* qsec is the question's length (name, type and class), compared byte for byte with the
		   reply. It is 0 for raw payloads, which skips the comparison. */
		qsec = ql - 12;
	}

	fd = socket(AF_INET, SOCK_DGRAM, 0);
	memset(&sa, 0, sizeof(sa));
	sa.sin_family = AF_INET;
	sa.sin_port = htons(53);
	if (inet_pton(AF_INET, argv[2], &sa.sin_addr) != 1)
		die("server address");
	/* connect restricts recv to datagrams from the server. getsockname then gives the local port
	   that check_captured looks for. */
	if (connect(fd, (struct sockaddr *)&sa, sizeof(sa)) < 0)
		die("connect");
	getsockname(fd, (struct sockaddr *)&me, &ml);
	if (send(fd, q, ql, 0) < 0)
		die("send");

	deadline = now_ms() + wait_ms;
	for (;;) {
		struct pollfd p = { fd, POLLIN, 0 };
		long left = deadline - now_ms();
		ssize_t n;
		size_t off;
		char name[300];
		int an, k;

		/* If the deadline passes with no matching reply, the tool prints "noanswer" and still
		   exits 0. */
		if (left <= 0 || poll(&p, 1, (int)left) <= 0) {
			printf("noanswer\n");
			return 0;
		}
		n = recv(fd, r, sizeof(r), 0);
		/* A reply with the wrong id is skipped, and the loop waits out the remaining time. */
		if (n < 12 || (!raw && (r[0] != q[0] || r[1] != q[1])))
			continue;
		an = r[6] << 8 | r[7];
		printf("rcode=%d flags=%02x%02x qd=%d an=%d ns=%d ar=%d", r[3] & 15, r[2], r[3],
		       r[4] << 8 | r[5], an, r[8] << 8 | r[9], r[10] << 8 | r[11]);
		if (qsec)
			printf(" question=%s", (size_t)n >= 12 + qsec &&
				memcmp(r + 12, q + 12, qsec) == 0 ? "same" : "diff");
		/* A question name that cannot be read, such as a compressed one, gives 0, and the answers
		   are then not parsed. */
		off = get_name(r, (size_t)n, 12, name, sizeof(name));
		if (off)
			printf(" qname=%s", name[0] ? name : ".");
		off = off ? off + 4 : 0;
		for (k = 0; off && k < an; k++) {
			size_t rd;
			unsigned int rtype, rdlen;
			uint32_t ttl;

			/* A compression pointer takes exactly 2 bytes in place of the owner name. */
			if (off + 2 <= (size_t)n && (r[off] & 0xc0) == 0xc0)
				off += 2;
			else if (!(off = get_name(r, (size_t)n, off, name, sizeof(name))))
				break;
			/* Each record carries 10 fixed bytes after its name: type 2, class 2, TTL 4 and
			   rdlength 2. */
			if (off + 10 > (size_t)n)
				break;
			rtype = (unsigned int)r[off] << 8 | r[off + 1];
			ttl = (uint32_t)r[off + 4] << 24 | (uint32_t)r[off + 5] << 16 |
			      (uint32_t)r[off + 6] << 8 | r[off + 7];
			rdlen = (unsigned int)r[off + 8] << 8 | r[off + 9];
			rd = off + 10;
			if (rd + rdlen > (size_t)n)
				break;
			/* Only the first A record with 4 bytes of data is printed. Other records are stepped
			   over by their rdlength. */
			if (rtype == 1 && rdlen == 4) {
				printf(" answer=%u.%u.%u.%u ttl=%u", r[rd], r[rd + 1], r[rd + 2], r[rd + 3], ttl);
				break;
			}
			off = rd + rdlen;
		}
		/* The 50 ms pause gives the captured copy time to be queued before the read, which does
		   not wait. */
		usleep(50000);
		check_captured(pfd, ntohs(me.sin_port), &ipc, &udpc);
		printf(" from=%s ipcsum=%s udpcsum=%s len=%zd\n", argv[2], ipc, udpc, n);
		return 0;
	}
}

static int cmd_write(int argc, char **argv)
{
	int fd;
	ssize_t n;

	if (argc < 4)
		return 2;
	/* The file is opened without O_CREAT, so a missing file prints ENOENT. */
	fd = open(argv[2], O_WRONLY);
	if (fd < 0) {
		printf("%s\n", strerrorname_np(errno));
		return 0;
	}
	/* A single write() call, so the printed count shows a short write as it happened. */
	n = write(fd, argv[3], strlen(argv[3]));
	if (n < 0)
		printf("%s\n", strerrorname_np(errno));
	else
		printf("ok %zd\n", n);
	close(fd);
	return 0;
}

int main(int argc, char **argv)
{
	/* Line buffering sends each result line to the pipe as soon as it ends. */
	setvbuf(stdout, NULL, _IOLBF, 0);
	if (argc >= 2 && strcmp(argv[1], "frames") == 0)
		return cmd_frames(argc, argv);
	if (argc >= 2 && strcmp(argv[1], "dnsserver") == 0)
		return cmd_dnsserver(argc, argv);
	if (argc >= 2 && strcmp(argv[1], "dnsquery") == 0)
		return cmd_dnsquery(argc, argv);
	if (argc >= 2 && strcmp(argv[1], "write") == 0)
		return cmd_write(argc, argv);
	fprintf(stderr, "usage: vmtool frames|dnsserver|dnsquery|write ...\n");
	return 2;
}
