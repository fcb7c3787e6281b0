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
; new value of $3D.
;
; Every address field is taken as the track under the head: the head stays
; where the caller put it ($41, the track, is kept for callers but not
; compared). When no sector can be read within about 65000 polls of the
; data register (no diskette, an unformatted one, or repeated checksum
; errors) the ROM stops the motor and continues the autostart boot scan at
; $FABA with the slot below (the scan pointer in $00/$01 is left as the
; scan set it); the monitor reports the failed boot there.
;
; The code is position independent: it runs in any slot.

        .setcpu "6502"

WAIT    = $FCA8         ; monitor delay, A = length
IORTS   = $FF58         ; an RTS in every Apple II monitor
SLOOP   = $FABA         ; monitor: continue the boot scan below slot ($01)

BUFFER  = $26
SLOT16  = $2B
TEMP    = $3C
SECTOR  = $3D
BUDGET  = $40

AUXBUF  = $0300         ; the 86 two-bit groups of a sector, in reverse order
DNIB    = $02C0         ; disk byte -> 6-bit value, used for $0340-$03BF

PHASEOFF = $C080
PHASEON  = $C081
MOTORON  = $C089
DRIVE1   = $C08A
Q6L      = $C08C        ; read the data register
Q7L      = $C08E        ; read mode

        .segment "DISK2"

; The first bytes identify a Disk II controller to the autostart scan and
; to ProDOS: $Cn01 = $20, $Cn03 = $00, $Cn05 = $03, $Cn07 = $3C (and
; $CnFF = $00).
boot:   ldx     #$20
        ldy     #$00            ; Y counts the 64 valid disk bytes
        ldx     #$03

; Build the decode table. A disk byte of the 6-and-2 code has bit 7 set, at
; least one pair of adjacent 1 bits below bit 7, and at most one pair of
; adjacent 0 bits; the 64 such bytes stand for the values 0-63 in order.
@table: stx     TEMP            ; $Cn06: 86 3C
        txa
        bpl     @skip           ; bit 7 clear: X runs from 3 up to $FF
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

        .assert * <= boot + $5C, error, "boot code runs into $Cn5C"
        .res    boot + $5C - *, $EA

; ---- $Cn5C: read physical sector SECTOR into (BUFFER) ----
read:   lda     Q7L,x           ; read mode
        lda     #$00
        sta     BUDGET          ; 256 x 256 polls
retry:  clv                     ; V set: the last address field was ours

; Find a prologue D5 AA, counting every poll of the data register.
poll:   iny
        bne     @get
        dec     BUDGET
        bne     @get
        lda     PHASEOFF+8,x    ; motor off: give up
        jmp     SLOOP
@get:   lda     Q6L,x
        bpl     poll
        cmp     #$D5
        bne     poll
@aa:    lda     Q6L,x
        bpl     @aa
        cmp     #$AA
        bne     poll
@third: lda     Q6L,x
        bpl     @third
        cmp     #$96
        bne     data

; Address field: volume, track, sector in 4-and-4 (checksum not read).
        ldy     #$03
@pair:  lda     Q6L,x
        bpl     @pair
        sec
        rol     a
        sta     TEMP
@pair2: lda     Q6L,x
        bpl     @pair2
        and     TEMP
        dey
        bne     @pair           ; A = the sector of the last pair
        eor     SECTOR
        bne     retry
        bit     IORTS           ; V = 1: the next data field is ours
                                ; and A = 0, so the test below fails
data:   eor     #$AD
        bne     poll
        bvc     poll            ; a data field of another sector

; Data field: 86 auxiliary values, then 256 main values, each the previous
; one XOR the decoded disk byte, then the checksum byte.
        ldy     #86
@aux:   sty     TEMP
@auxb:  ldy     Q6L,x
        bpl     @auxb
        eor     DNIB,y
        ldy     TEMP
        sta     AUXBUF-1,y
        dey
        bne     @aux
@main:  sty     TEMP
@mainb: ldy     Q6L,x
        bpl     @mainb
        eor     DNIB,y
        ldy     TEMP
        sta     (BUFFER),y
        iny
        bne     @main
@sum:   ldy     Q6L,x
        bpl     @sum
        eor     DNIB,y
        bne     retry           ; bad checksum: read it again

; Put the two low bits of every byte back, from the auxiliary values.
        tay
        ldx     #85
@post:  lda     (BUFFER),y
        lsr     AUXBUF,x
        rol     a
        lsr     AUXBUF,x
        rol     a
        sta     (BUFFER),y
        dex
        bpl     @next
        ldx     #85
@next:  iny
        bne     @post

        ldx     SLOT16
        inc     BUFFER+1
        inc     SECTOR
        lda     SECTOR          ; boot sectors look at A: the next sector
        jmp     $0801

        .assert * <= boot + $FF, error, "boot ROM is larger than 255 bytes"
        .res    boot + $FF - *, $00
        .byte   $00             ; $CnFF = 0: a 16-sector controller
