; ThunderClock Plus card firmware (2 KB; $Cn00-$CnFF shows the first 256
; bytes, $C800-$CFFF all of it).
;
; ProDOS recognises a clock card by $Cn00 = $08, $Cn02 = $28, $Cn04 = $58 and
; $Cn06 = $70, which is what the usual slot entry (PHP / SEI / PLP / BIT $FF58
; / BVS) assembles to. Its clock driver sends the mode "#" to the write entry
; $Cn0B, then calls the read entry $Cn08, which leaves the time in the input
; buffer as "MM,DW,DD,HH,MM,SS" and a return, in high-bit ASCII digits:
; month 01-12, weekday 00-06 (Sunday 00), day, hour (24-hour), minute, second.
;
; The read entry finds its slot from the return address of a JSR from its
; slot page into its $C800 code, reads the uPD1990AC through the card's
; switch $C080 + 16 x slot (bit 0 data in, bit 1 clock, bit 2 strobe, bits
; 3-5 command; bit 7 of a read is the data out) and runs the rest from $C800,
; where the card's ROM answers once its slot page has been used.

        .setcpu "6502"

IORTS   = $FF58
CLRROM  = $CFFF
CLOCK   = $C080                 ; + 16 x slot
BUF     = $0200                 ; the input buffer
BITS    = $02F0                 ; five bytes of the 40-bit register, at the end of the buffer

CMDREAD = 3 << 3                ; time read: load the register
CMDSHFT = 1 << 3                ; shift: one bit a clock pulse
STROBE  = $04
CLK     = $02

        .segment "CARD"
entry:  php                     ; $Cn00 = $08
        sei
        plp                     ; $Cn02 = $28
        bit     IORTS           ; $Cn04 = $58: V = 1
        bvs     done            ; $Cn06 = $70
read:   sec                     ; $Cn08: read entry
        bcs     common
write:  clc                     ; $Cn0B: write entry, the mode is not kept
done:   rts
common: php
        sei
        bit     CLRROM          ; the next fetch from $Cn00 claims $C800
        jsr     slotpage        ; A = $Cn
        asl
        asl
        asl
        asl
        tay                     ; Y = 16 x slot
        jsr     readtime
        plp
        rts

; A = $Cn, the high byte of the return address of the JSR from the slot
; page. It runs from $C800, so it needs no RTS outside the card's ROM: the
; one at $FF58 is not there when the language card's RAM is read.
.proc   slotpage
        tsx
        lda     $0102,x
        rts
.endproc

; Y = 16 x slot.
.proc   readtime
        lda     #CMDREAD | STROBE
        sta     CLOCK,y
        lda     #CMDREAD
        sta     CLOCK,y
        lda     #CMDSHFT | STROBE
        sta     CLOCK,y
        lda     #CMDSHFT
        sta     CLOCK,y
        ldx     #$00            ; seconds first, month and weekday last
byte:   lda     #$80            ; a marker bit: the byte is full when it leaves
        sta     BITS,x
next:   lda     CLOCK,y
        asl                     ; the data bit into carry
        ror     BITS,x          ; lowest bit first
        lda     #CMDSHFT | CLK
        sta     CLOCK,y
        lda     #CMDSHFT
        sta     CLOCK,y
        bcc     next            ; the marker is out after eight bits
        inx
        cpx     #5
        bne     byte
        ldx     #$00
        lda     BITS + 4        ; month, binary 1-12, to BCD
        lsr
        lsr
        lsr
        lsr
        cmp     #10
        bcc     :+
        adc     #$05            ; carry set: + 6
:       jsr     putbcd
        lda     BITS + 4        ; weekday
        and     #$0F
        jsr     putbcd
        lda     BITS + 3        ; day of the month
        jsr     putbcd
        lda     BITS + 2        ; hour
        jsr     putbcd
        lda     BITS + 1        ; minute
        jsr     putbcd
        lda     BITS            ; second
        jsr     putbcd
        lda     #$8D            ; the return ends the line, over the last comma
        sta     BUF - 1,x
        clc
        rts
.endproc

; Two high-bit ASCII digits of the BCD byte in A, then a comma, at BUF + X.
.proc   putbcd
        pha
        lsr
        lsr
        lsr
        lsr
        ora     #$B0
        sta     BUF,x
        inx
        pla
        and     #$0F
        ora     #$B0
        sta     BUF,x
        inx
        lda     #$AC
        sta     BUF,x
        inx
        rts
.endproc
        .res    $0800 - (* - entry), $00
