/*
 * capwaptool: the CAPWAP manager and controller stand-ins of the kernel
 * test VM (built static).  Interactive modes read one command per line on
 * stdin and print one event per line on stdout (flushed).
 *
 *   capwaptool mgr CTRL_IP CTRL_PORT LOCAL_IP
 *       The manager: opens its UDP data socket on LOCAL_IP (any port), a TCP
 *       socket, a regular file and a netlink socket of protocol 22, and
 *       prints "ready pid=P udp=FD port=N tcp=FD file=FD".  Commands:
 *         start MODE OUTIF INIF FD [LEN [PID]]   start record (LEN bytes,
 *                                                default 120; PID as the
 *                                                sender, default ours)
 *         close | req          WTP_CLOSE / frame request
 *         raw HEX              any bytes as one netlink datagram
 *         exit
 *       Messages from the module print "nl type=T len=L seq=S pid=P data=HEX".
 *   capwaptool ctrl LOCAL_IP PORT
 *       The controller: prints "rx from=IP:PORT len=N hex=HEX" per datagram;
 *       command "send IP PORT HEX".
 *   capwaptool sniff [NS:]IF MS
 *       Prints "frame HEX" for every frame received on IF within MS ms.
 *   capwaptool inject [NS:]IF HEX
 *       Sends one frame on IF.
 *   capwaptool ioctl IF CMD
 *       Calls ioctl CMD (hex) on IF and prints "ok" or the errno name.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

/* Exits with 2, the same code used for bad arguments. */
static void die(const char *what)
{
	perror(what);
	exit(2);
}

/* Uses the monotonic clock, so sniff deadlines do not move if the wall clock is set. */
static long now_ms(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

/* Separators (space, colon, newline) are skipped only where a byte would start. Parsing stops at
   the first pair that is not hex, or when fewer than two characters remain. For example, "0a:ff 1"
   gives 2 bytes. The result never exceeds max. */
static size_t from_hex(const char *hex, uint8_t *out, size_t max)
{
	size_t n = 0;

	while (hex[0] && hex[1] && n < max) {
		unsigned int b;

		if (hex[0] == ' ' || hex[0] == ':' || hex[0] == '\n') {
			hex++;
			continue;
		}
		if (sscanf(hex, "%2x", &b) != 1)
			break;
		out[n++] = (uint8_t)b;
		hex += 2;
	}
	return n;
}

/* Prints two lowercase digits per byte with no separator, the form the HEX fields of the output
   use. */
static void print_hex(const uint8_t *p, size_t n)
{
	size_t i;

	for (i = 0; i < n; i++)
		printf("%02x", p[i]);
}

/* Stores in native byte order, the order of the netlink header fields written with it. */
static void put32(uint8_t *b, size_t off, uint32_t v)
{
	memcpy(b + off, &v, 4);
}

/* ---- manager ---- */

static int cmd_mgr(int argc, char **argv)
{
	struct sockaddr_nl snl;
	struct sockaddr_in sin;
	socklen_t sl = sizeof(sin);
	int udp, tcp, file, nl;
	uint32_t ctrl_ip;
	char line[8192];
	uint8_t buf[8192];

	if (argc < 5)
		return 2;
	/* inet_addr's network-order result is later copied raw into the start record at offset 24. */
	ctrl_ip = inet_addr(argv[2]);
	udp = socket(AF_INET, SOCK_DGRAM, 0);
	tcp = socket(AF_INET, SOCK_STREAM, 0);
	/* The file descriptor, like the UDP and TCP ones, is printed in the ready line so a test can
	   name it as FD in start. */
	file = open("/dev/null", O_RDONLY);
	nl = socket(AF_NETLINK, SOCK_RAW, 22);
	if (udp < 0 || tcp < 0 || file < 0 || nl < 0)
		die("mgr sockets");
	memset(&sin, 0, sizeof(sin));
	sin.sin_family = AF_INET;
	sin.sin_addr.s_addr = inet_addr(argv[4]);
	if (bind(udp, (struct sockaddr *)&sin, sizeof(sin)) < 0)
		die("bind udp");
	/* The UDP socket was bound with port 0, so getsockname reports the port the kernel chose. */
	getsockname(udp, (struct sockaddr *)&sin, &sl);
	memset(&snl, 0, sizeof(snl));
	snl.nl_family = AF_NETLINK;
	/* The netlink socket is bound to the process id, which is the default PID of start and the PID
	   that close and req send. */
	snl.nl_pid = (uint32_t)getpid();
	if (bind(nl, (struct sockaddr *)&snl, sizeof(snl)) < 0)
		die("bind netlink");
	printf("ready pid=%d udp=%d port=%d tcp=%d file=%d\n", getpid(), udp, ntohs(sin.sin_port),
	       tcp, file);
	fflush(stdout);

	for (;;) {
		/* Polls stdin (fd 0) and netlink with no timeout. A failed poll, such as one cut short by
		   a signal, is simply retried. */
		struct pollfd pfd[2] = { { 0, POLLIN, 0 }, { nl, POLLIN, 0 } };

		if (poll(pfd, 2, -1) < 0)
			continue;
		if (pfd[1].revents & POLLIN) {
			/* With MSG_DONTWAIT, a wakeup without a pending datagram cannot block the stdin
			   handling below. */
			ssize_t n = recv(nl, buf, sizeof(buf), MSG_DONTWAIT);

			/* 16 bytes is the netlink header. Shorter datagrams are dropped without any output. */
			if (n >= 16) {
				struct nlmsghdr h;

				memcpy(&h, buf, sizeof(h));
				printf("nl type=%u len=%u seq=%u pid=%u got=%zd data=", h.nlmsg_type,
				       h.nlmsg_len, h.nlmsg_seq, h.nlmsg_pid, n);
				print_hex(buf + 16, (size_t)n - 16);
				printf("\n");
				fflush(stdout);
			}
		}
		if (pfd[0].revents & (POLLIN | POLLHUP)) {
			uint8_t msg[4096];
			size_t len = 0;
			char word[16];
			struct sockaddr_nl dst;

			if (!fgets(line, sizeof(line), stdin))
				return 0;
			/* msg is zeroed for every command, so any field a command does not set is sent as 0. */
			memset(msg, 0, sizeof(msg));
			if (sscanf(line, "%15s", word) != 1)
				continue;
			if (strcmp(word, "exit") == 0) {
				return 0;
			} else if (strcmp(word, "start") == 0) {
				int mode, fd, i;
				unsigned int rlen = 120, pid = (unsigned int)getpid();
				char outif[IF_NAMESIZE + 1], inif[IF_NAMESIZE + 1];

				/* Fewer than 4 fields, or a LEN above 4096, drops the line. A LEN below 120 sends
				   only the first LEN bytes of the record built below: LEN 40, for example, stops
				   after the port. */
				if (sscanf(line, "start %d %16s %16s %d %u %u", &mode, outif, inif, &fd,
					   &rlen, &pid) < 4 || rlen > sizeof(msg))
					continue;
				/* The record is laid out as a netlink header (length at 0, type left 0 at 4, PID
				   at 12), then the out and in interface indexes, controller address, port, FD and
				   MODE at 16 to 36. */
				put32(msg, 0, rlen);
				put32(msg, 12, pid);
				/* if_nametoindex gives 0 for an unknown name, and that 0 is sent as it is. */
				put32(msg, 16, if_nametoindex(outif));
				put32(msg, 20, if_nametoindex(inif));
				memcpy(msg + 24, &ctrl_ip, 4);
				put32(msg, 28, (uint32_t)atoi(argv[3]));
				put32(msg, 32, (uint32_t)fd);
				put32(msg, 36, (uint32_t)mode);
				/* These 14 text bytes have no terminator of their own; byte 60 stays 0 from the
				   memset. */
				memcpy(msg + 46, "portal.example", 14);
				/* The bytes 0xB0 to 0xB5 fill 110 to 115, and 77 fills 116 to 119, so the default
				   120 bytes end exactly there. */
				for (i = 0; i < 6; i++)
					msg[110 + i] = (uint8_t)(0xB0 + i);
				put32(msg, 116, 77);
				len = rlen;
			} else if (strcmp(word, "close") == 0 || strcmp(word, "req") == 0) {
				/* A bare 16-byte header whose type is 2 for close and 3 for req. */
				put32(msg, 0, 16);
				msg[4] = word[0] == 'c' ? 2 : 3;
				put32(msg, 12, (uint32_t)getpid());
				len = 16;
			} else if (strcmp(word, "raw") == 0) {
				/* line+4 skips "raw ". A line with no hex sends an empty datagram. */
				len = from_hex(line + 4, msg, sizeof(msg));
			} else {
				continue;
			}
			/* A zeroed address has nl_pid 0, which addresses the kernel. */
			memset(&dst, 0, sizeof(dst));
			dst.nl_family = AF_NETLINK;
			/* A failed send is reported on stdout rather than ending the tool, so the script can
			   read the errno text and go on. */
			if (sendto(nl, msg, len, 0, (struct sockaddr *)&dst, sizeof(dst)) < 0)
				printf("sendto %s\n", strerror(errno));
			else
				printf("sent %s\n", word);
			fflush(stdout);
		}
	}
}

/* ---- controller ---- */

static int cmd_ctrl(int argc, char **argv)
{
	struct sockaddr_in sin;
	int s;
	char line[8192];
	uint8_t buf[4096];

	if (argc < 4)
		return 2;
	s = socket(AF_INET, SOCK_DGRAM, 0);
	memset(&sin, 0, sizeof(sin));
	sin.sin_family = AF_INET;
	sin.sin_addr.s_addr = inet_addr(argv[2]);
	sin.sin_port = htons((uint16_t)atoi(argv[3]));
	/* A failed socket() is caught here together with the bind, under one message. */
	if (s < 0 || bind(s, (struct sockaddr *)&sin, sizeof(sin)) < 0)
		die("ctrl bind");
	printf("ready\n");
	fflush(stdout);
	for (;;) {
		struct pollfd pfd[2] = { { 0, POLLIN, 0 }, { s, POLLIN, 0 } };

		if (poll(pfd, 2, -1) < 0)
			continue;
		if (pfd[1].revents & POLLIN) {
			struct sockaddr_in from;
			socklen_t fl = sizeof(from);
			/* Even an empty datagram (n == 0) is printed, with len=0. */
			ssize_t n = recvfrom(s, buf, sizeof(buf), MSG_DONTWAIT, (struct sockaddr *)&from, &fl);

			if (n >= 0) {
				printf("rx from=%s:%d len=%zd hex=", inet_ntoa(from.sin_addr),
				       ntohs(from.sin_port), n);
				print_hex(buf, (size_t)n);
				printf("\n");
				fflush(stdout);
			}
		}
		if (pfd[0].revents & (POLLIN | POLLHUP)) {
			/* A hex field of up to 7999 characters decodes to at most 3999 bytes, within buf.
			   Lines that are not "send" are ignored. */
			char ip[32], hex[8000];
			int port;

			if (!fgets(line, sizeof(line), stdin))
				return 0;
			if (sscanf(line, "send %31s %d %7999s", ip, &port, hex) == 3) {
				struct sockaddr_in to;
				/* buf is reused for sending, since received data has already been printed. */
				size_t n = from_hex(hex, buf, sizeof(buf));

				memset(&to, 0, sizeof(to));
				to.sin_family = AF_INET;
				to.sin_addr.s_addr = inet_addr(ip);
				to.sin_port = htons((uint16_t)port);
				if (sendto(s, buf, n, 0, (struct sockaddr *)&to, sizeof(to)) < 0)
					printf("sendto %s\n", strerror(errno));
				else
					printf("sent %zu\n", n);
				fflush(stdout);
			}
		}
	}
}

/* ---- frames ---- */

static int packet_socket(const char *spec, int *ifindex)
{
	char ns[64] = "", ifname[IF_NAMESIZE + 1];
	const char *colon = strchr(spec, ':');
	struct sockaddr_ll sll;
	int fd;

	/* The namespace is entered and never left. Each mode opens a single socket, so nothing else
	   needs the old namespace. */
	if (colon) {
		char path[128];
		int nsfd;

		/* Copies the text before the colon, cut to 63 characters. */
		snprintf(ns, sizeof(ns), "%.*s", (int)(colon - spec), spec);
		snprintf(ifname, sizeof(ifname), "%s", colon + 1);
		snprintf(path, sizeof(path), "/run/netns/%s", ns);
		nsfd = open(path, O_RDONLY);
		if (nsfd < 0 || setns(nsfd, CLONE_NEWNET) < 0)
			die(path);
		close(nsfd);
	} else {
		snprintf(ifname, sizeof(ifname), "%s", spec);
	}
	/* ETH_P_ALL makes the socket see frames of every protocol, and the bind below limits it to one
	   interface. */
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
	return fd;
}

static int cmd_sniff(int argc, char **argv)
{
	int ifindex, fd;
	long deadline;
	uint8_t buf[4096];

	if (argc < 4)
		return 2;
	fd = packet_socket(argv[2], &ifindex);
	deadline = now_ms() + atol(argv[3]);
	printf("listening\n");
	fflush(stdout);
	for (;;) {
		struct pollfd pfd = { fd, POLLIN, 0 };
		struct sockaddr_ll from;
		socklen_t fl = sizeof(from);
		/* The remaining time is recomputed on each pass, so the total wait never exceeds MS
		   however frames arrive. */
		long left = deadline - now_ms();
		ssize_t n;

		if (left <= 0)
			return 0;
		if (poll(&pfd, 1, (int)left) <= 0)
			continue;
		n = recvfrom(fd, buf, sizeof(buf), MSG_DONTWAIT, (struct sockaddr *)&from, &fl);
		/* Frames this host sends on IF are skipped, so only received frames are printed. */
		if (n > 0 && from.sll_pkttype != PACKET_OUTGOING) {
			printf("frame ");
			print_hex(buf, (size_t)n);
			printf("\n");
			fflush(stdout);
		}
	}
}

static int cmd_inject(int argc, char **argv)
{
	uint8_t frame[4096];
	struct sockaddr_ll sll;
	int ifindex, fd;
	size_t len;

	if (argc < 4)
		return 2;
	fd = packet_socket(argv[2], &ifindex);
	len = from_hex(argv[3], frame, sizeof(frame));
	memset(&sll, 0, sizeof(sll));
	sll.sll_family = AF_PACKET;
	sll.sll_ifindex = ifindex;
	sll.sll_halen = 6;
	/* The destination address is taken from the frame's first 6 bytes. The frame itself carries
	   its full Ethernet header. */
	memcpy(sll.sll_addr, frame, 6);
	if (sendto(fd, frame, len, 0, (struct sockaddr *)&sll, sizeof(sll)) < 0) {
		printf("%s\n", strerror(errno));
		return 1;
	}
	printf("ok\n");
	return 0;
}

static int cmd_ioctl(int argc, char **argv)
{
	struct ifreq ifr;
	int fd;

	if (argc < 4)
		return 2;
	fd = socket(AF_INET, SOCK_DGRAM, 0);
	memset(&ifr, 0, sizeof(ifr));
	snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "%s", argv[2]);
	/* CMD is parsed as hex. The ifreq carries only the name, with every other field zero. */
	if (ioctl(fd, (unsigned long)strtoul(argv[3], NULL, 16), &ifr) < 0) {
		/* EOPNOTSUPP is printed by its name, other errors by strerror text. Both errors and "ok"
		   exit 0, so the result is only in the printed line. */
		printf("%s\n", errno == EOPNOTSUPP ? "EOPNOTSUPP" : strerror(errno));
		return 0;
	}
	printf("ok\n");
	return 0;
}

int main(int argc, char **argv)
{
	if (argc < 2)
		return 2;
	/* Line buffering sends each event line to the pipe at its newline. */
	setvbuf(stdout, NULL, _IOLBF, 0);
	if (strcmp(argv[1], "mgr") == 0)
		return cmd_mgr(argc, argv);
	if (strcmp(argv[1], "ctrl") == 0)
		return cmd_ctrl(argc, argv);
	if (strcmp(argv[1], "sniff") == 0)
		return cmd_sniff(argc, argv);
	if (strcmp(argv[1], "inject") == 0)
		return cmd_inject(argc, argv);
	if (strcmp(argv[1], "ioctl") == 0)
		return cmd_ioctl(argc, argv);
	/* An unknown mode exits with 2. */
	return 2;
}
