/* A CPU-bound workload for the processor benchmark: a sieve of Eratosthenes, an insertion
 * sort of pseudo-random bytes from a shift-register generator, and a bitwise CRC-16 over
 * the sorted bytes. main returns a checksum of the results as the exit status, so that
 * two processors running it can be compared. Built for cc65's sim6502 target. */

#define SIEVE_SIZE 8192
#define PASSES 100

static unsigned char flags[SIEVE_SIZE];
static unsigned char data[256];
static unsigned lfsr = 0xACE1;

static unsigned sieve(void) {
    unsigned i, k, prime, count = 0;
    for (i = 0; i < SIEVE_SIZE; i++) flags[i] = 1;
    for (i = 0; i < SIEVE_SIZE; i++) {
        if (flags[i]) {
            prime = i + i + 3;
            for (k = i + prime; k < SIEVE_SIZE; k += prime) flags[k] = 0;
            count++;
        }
    }
    return count;
}

static unsigned char nextRandom(void) {
    /* Galois shift register, taps $B400 */
    unsigned char lsb = lfsr & 1;
    lfsr >>= 1;
    if (lsb) lfsr ^= 0xB400;
    return (unsigned char)lfsr;
}

static void sort(void) {
    unsigned char i, j, v;
    for (i = 1; i != 0; i++) {
        v = data[i];
        j = i;
        while (j > 0 && data[j - 1] > v) {
            data[j] = data[j - 1];
            j--;
        }
        data[j] = v;
    }
}

static unsigned crc16(void) {
    unsigned crc = 0xFFFF;
    unsigned char i = 0, bit;
    do {
        crc ^= (unsigned)data[i] << 8;
        for (bit = 0; bit < 8; bit++) {
            if (crc & 0x8000)
                crc = (crc << 1) ^ 0x1021;
            else
                crc <<= 1;
        }
    } while (++i != 0);
    return crc;
}

int main(void) {
    unsigned pass, i, sum = 0;
    for (pass = 0; pass < PASSES; pass++) {
        sum += sieve();
        for (i = 0; i < 256; i++) data[i] = nextRandom();
        sort();
        sum ^= crc16();
    }
    return sum & 0xff;
}
