; Disk II 16-sector boot ROM (256 bytes, answers $Cn00-$CnFF for slot n).
;
; Boot: finds its own slot, starts drive 1, recalibrates the head to track 0,
; reads physical sector 0 of track 0 into $0800 and jumps to $0801 with
; X = slot * 16.
;
; $Cn5C is the sector-read entry that boot sectors call back into, with
;   $26/$27  buffer (a whole page; $27 is incremented after the read)
;   $2B      slot * 16 (X must hold the same on entry)
;   $3D      physical sector wanted (incremented after the read)
; After each read it jumps to $0801 again with X = slot * 16 and A = the
; new value of $3D. Every address field is taken as the track under the
; head: the head stays where the caller put it. The data field's checksum
; is verified: a sector that fails it is searched for again, so a bad one
; is retried until the poll budget below runs out. When about 65000 polls
; go by without the wanted sector read (disk bytes that start no field and
; polls that find the latch empty both count: no diskette, an unformatted
; one, no such sector, or one that keeps failing its checksum), the ROM
; stops the motor and continues the autostart boot scan at $FABA with the
; slot below (the scan pointer in $00/$01 is left as the scan set it); the
; monitor reports the failed boot there.
;
; The sector reader $Cn63-$CnEA doubles as a subroutine for boot blocks
; that copy it into RAM and patch it (the ProDOS boot block does so: it
; copies those bytes behind its own byte-wait loop, patches the operands of
; the seven branches that leave the reader so that they go to its own retry,
; seek and success code, and appends LDX $2B / CLC / RTS after the copy).
; The reader therefore keeps to that interface:
;   - it is entered with a disk byte (bit 7 set) in A, X = slot * 16 and the
;     search state on the stack: a P byte whose carry is set when the last
;     address field was the one wanted, so that its data field may follow;
;   - every way out of it is a branch at a fixed place (the .asserts below)
;     or the fall-through at its end, where the sector has been decoded into
;     ($26) and the state has been taken off the stack;
;   - it compares the sector of each address field with $3D and the track
;     with $41, and leaves the track it found in $40 for the caller's seek;
;   - the last of the seven branches ($CnD3) is taken when the data field's
;     checksum fails (the copy turns it into its retry).
; Only the copy acts on the track; here the branch for another track is a
; branch to the next instruction. The reader needs the decoding table that
; the boot builds in RAM.
;
; The code is position independent: it runs in any slot.

        .setcpu "6502"

WAIT    = $FCA8         ; monitor delay, A = length
IORTS   = $FF58         ; an RTS in every Apple II monitor
SLOOP   = $FABA         ; monitor: continue the boot scan below slot ($01)

BUDGET  = $03           ; polls left / 256 for this read
BUFFER  = $26
SLOT16  = $2B
TEMP    = $3C
SECTOR  = $3D
TRKSEEN = $40           ; the track of the last address field
TRKWANT = $41           ; the track wanted (compared by the copy only)

AUXBUF  = $0300         ; the 86 two-bit groups of a sector, in disk order
DNIB    = $02C0         ; disk byte -> 6-bit value, used for $0356-$03BF

        .include "softswitches.inc"

        .segment "DISK2"

; The first bytes identify a Disk II controller to the autostart scan and
; to ProDOS: $Cn01 = $20, $Cn03 = $00, $Cn05 = $03, $Cn07 = $3C (and
; $CnFF = $00).
boot:   ldx     #$20            ; the table is built from X = $20 up
        ldy     #$00            ; Y counts the 64 valid disk bytes
        sty     BUDGET          ; $Cn04: 84 03, 256 x 256 polls

; Build the decode table. A disk byte of the 6-and-2 code has bit 7 set, at
; least one pair of adjacent 1 bits below bit 7, and at most one pair of
; adjacent 0 bits; the 64 such bytes stand for the values 0-63 in order.
@table: stx     TEMP            ; $Cn06: 86 3C
        txa
        bpl     @skip           ; bit 7 clear
        lsr     a
        and     TEMP
        and     #$3F
        beq     @skip           ; no adjacent 1 bits
        txa
        lsr     a
        ora     TEMP            ; w: a 0 bit of w marks a pair of adjacent 0s
        sta     TEMP
        inc     TEMP
        ora     TEMP            ; w OR (w + 1) is $FF when w has one 0 at most
        cmp     #$FF
        bne     @skip
        tya
        sta     DNIB,x
        iny
@skip:  inx
        bne     @table
        stx     BUFFER          ; X = 0: the buffer starts at $0800, sector 0
        stx     SECTOR

; Which slot are we in? The return address of a call into the monitor
; leaves our page number on the stack.
        jsr     IORTS
        tsx
        lda     $0100,x         ; $Cn
        asl     a
        asl     a
        asl     a
        asl     a
        sta     SLOT16
        tax
        lda     DRIVE1,x
        lda     MOTORON,x

; Recalibrate: 80 half-track steps outwards (phases 3, 2, 1, 0, 3, ...)
; take the head to track 0 from anywhere; it stops there against the end.
        ldy     #80
@seek:  tya
        and     #$03
        asl     a
        ora     SLOT16
        tax
        lda     PHASEON,x
        lda     #$30
        jsr     WAIT
        lda     PHASEOFF,x
        dey
        bpl     @seek           ; ends with phase 0 and X = slot * 16
        lda     #$08
        sta     BUFFER+1
        nop

        .assert * = boot + $5C, error, "the boot code must end at $Cn5C"

; ---- $Cn5C: read physical sector SECTOR into (BUFFER) ----
read:   clc                     ; no address field of ours yet
push:   php                     ; the search state for the reader
get:    lda     Q6L,x
        bpl     poll            ; no byte yet

; ---- $Cn63: the reader (see the top for its interface) ----
reader: cmp     #$D5
x1:     bne     count           ; not a prologue: next byte
@aa:    lda     Q6L,x
        bpl     @aa
        cmp     #$AA
        bne     reader          ; (D5 D5 AA still counts)
        tay                     ; Y = $AA counts the auxiliary values up to 0
        plp                     ; C = 1: the address field before was ours
@third: lda     Q6L,x
        bpl     @third
        eor     #$96
        beq     address         ; D5 AA 96: an address field
x2:     bcc     read            ; no data field is awaited: start again
        eor     #$AD ^ $96      ; D5 AA AD: A = 0
        beq     data
x3:     bne     read            ; neither: start again

        .byte   $EA

; Address field: volume, track, sector in 4-and-4 (the checksum is not
; read). The carry comes in from the state for the first bit 0 only, which
; belongs to the volume; then bit 7 of each odd-bits byte sets it.
address: ldy    #$02
@pair:  sta     TRKSEEN         ; the value before: the track, at the end
@odd:   lda     Q6L,x
        bpl     @odd
        rol     a
        sta     TEMP
@even:  lda     Q6L,x
        bpl     @even
        and     TEMP
        dey
        bpl     @pair           ; A = the sector
        eor     SECTOR
x4:     bne     read            ; another sector: start again
        lda     TRKSEEN
        eor     TRKWANT
x5:     bne     @next           ; another track: the copy seeks again
@next:
x6:     bcs     push            ; (C = 1) ours: its data field comes next

; The wait for a byte and the reader's own poll counter, which the copy never
; reaches. A byte stays in the latch for 8 cycles only, so while the latch
; holds the first bits of the next byte the loop polls every 8 cycles and
; counts nothing. An empty latch (no diskette, or sync bits of a bit-timed
; disk) means the next byte is at least 28 cycles away: that poll is counted.
poll:   bne     get
count:  dey
        bne     get
        dec     BUDGET
        bne     get
        beq     giveup

; Data field: 86 auxiliary values, then 256 main values, each the previous
; one XOR the decoded disk byte, then the checksum byte, which decoded and
; XORed with the last value gives 0. One loop reads both kinds of value: the
; carry selects the store (set: an auxiliary value, clear: a main one). It
; comes in set, as the state had it, with Y = $AA and A = 0. A pass takes at
; most 31 cycles, within the 32 of a disk byte.
auxval: sta     AUXBUF - $AA,y
        iny
        cpy     #$01            ; Y = 0 clears the carry: the main values next
data:   sty     TEMP
@byte:  ldy     Q6L,x
        bpl     @byte
        eor     DNIB,y
        ldy     TEMP
        bcs     auxval
        sta     (BUFFER),y
        iny
        bne     data
@sum:   ldy     Q6L,x
        bpl     @sum
        eor     DNIB,y
        tay                     ; Y = 0 for the post pass when it matches
x7:     bne     read            ; a bad checksum: search again (the copy
                                ; retries through its own code)

; Put the two low bits of every byte back from the auxiliary values:
; byte k takes them from value k mod 86, at X = $2A + k mod 86.
        ldx     #$2A
@post:  lda     (BUFFER),y
        lsr     AUXBUF - $2A,x
        rol     a
        lsr     AUXBUF - $2A,x
        rol     a
        sta     (BUFFER),y
        inx
        bpl     @next
        ldx     #$2A
@next:  iny
        bne     @post

        .assert * = boot + $EB, error, "the reader must end at $CnEA"

; ---- after the reader, where the copy has its own return ----
        ldx     SLOT16
        inc     BUFFER+1
        inc     SECTOR
        sty     BUDGET          ; Y = 0: a full count for the next read
        lda     SECTOR          ; boot sectors look at A: the next sector
        jmp     $0801

giveup: lda     MOTOROFF,x      ; no sector: stop the motor, boot elsewhere
        jmp     SLOOP

        .assert * <= boot + $FF, error, "boot ROM is larger than 255 bytes"
        .res    boot + $FF - *, $00
        .byte   $00             ; $CnFF = 0: a 16-sector controller

; The places of the branches that leave the reader, and of the copy.
        .assert reader = boot + $63, error, "the reader must start at $Cn63"
        .assert x1 = boot + $65, error, "branch 1 must be at $Cn65"
        .assert x2 = boot + $7B, error, "branch 2 must be at $Cn7B"
        .assert x3 = boot + $81, error, "branch 3 must be at $Cn81"
        .assert x4 = boot + $9C, error, "branch 4 must be at $Cn9C"
        .assert x5 = boot + $A2, error, "branch 5 must be at $CnA2"
        .assert x6 = boot + $A4, error, "branch 6 must be at $CnA4"
        .assert x7 = boot + $D3, error, "branch 7 must be at $CnD3"
