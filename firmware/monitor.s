; vantor monitor: our own system monitor for the Apple ][+, the Apple IIe, the
; enhanced Apple //e and the Base 64A, assembled once per model:
;   -D MODEL_2PLUS, -D MODEL_2E, -D MODEL_2ENH or -D MODEL_BASE64A.
;
; It keeps the documented entry points of the Apple II monitor at their usual
; addresses (output through the CSW hook, input through KSW, the text window,
; the reset and soft-entry vectors, the autostart boot scan) so that ordinary
; programs and disk operating systems can call them. The routines themselves
; are ours. Only documented NMOS 6502 instructions are used, so the same
; code runs on the 65C02 of the enhanced //e.

        .setcpu "6502"

.if .defined(MODEL_2E) .or .defined(MODEL_2ENH)
        IIE = 1
.else
        IIE = 0
.endif

; ---- page zero and page three ----
LOC0    = $00           ; slot ROM pointer of the boot scan
LOC1    = $01
WNDLFT  = $20
WNDWDTH = $21
WNDTOP  = $22
WNDBTM  = $23
CH      = $24
CV      = $25
GBASL   = $26
GBASH   = $27
BASL    = $28
BASH    = $29
BAS2L   = $2A
BAS2H   = $2B
H2      = $2C
V2      = $2D
MASK    = $2E
LENGTH  = $2F           ; INSDS2: instruction length less one
COLOR   = $30
MODE    = $31           ; monitor: command being parsed
INVFLG  = $32
PROMPT  = $33
YSAV    = $34
YSAV1   = $35
CSWL    = $36
CSWH    = $37
KSWL    = $38
KSWH    = $39
PCL     = $3A
PCH     = $3B
A1L     = $3C
A1H     = $3D
A2L     = $3E
A2H     = $3F
A3L     = $40
A3H     = $41
A4L     = $42
A4H     = $43
ACC     = $45           ; registers saved at a BRK: A, X, Y, P, S
XREG    = $46
YREG    = $47
STATUS  = $48
SPNT    = $49
RNDL    = $4E
RNDH    = $4F
IN      = $0200

BRKV    = $03F0
SOFTEV  = $03F2
PWREDUP = $03F4
AMPERV  = $03F5
USRADR  = $03F8
NMI     = $03FB
IRQLOC  = $03FE
BOOTFAIL = $03CF        ; $Cn of the last card whose boot gave up, else 0

        .include "softswitches.inc"

; Place the next code at a fixed address of the monitor.
.macro  at addr
        .assert * <= addr, error, "fixed entry point overrun"
        .res    addr - *, $00
.endmacro

; Text for the screen: high-bit ASCII, ending with a zero byte.
.macro  text str
        chars   str
        .byte   0
.endmacro

; The same without the zero byte.
.macro  chars str
        .repeat .strlen(str), i
        .byte   .strat(str, i) | $80
        .endrepeat
.endmacro

; =====================================================================
;  The bodies of the routines, in the free ROM below $E000
; =====================================================================
        .segment "BODY"
        .org    $D000

; ---- screen ----

; BASL/BASH = address of text row A (0-23) of page 1.
; Row 000abcde lies at $0400 + cde * $80 + ab * 40.
bascalc_:
        pha
        and     #$18
        sta     BASL            ; ab * 8
        asl     a
        asl     a               ; ab * 32, carry clear
        adc     BASL
        sta     BASL            ; ab * 40
        pla
        and     #$07
        lsr     a               ; carry = e
        ora     #$04
        sta     BASH
        bcc     @done
        lda     BASL
        ora     #$80
        sta     BASL
@done:  rts

; Row A, plus the left edge of the window.
vtabz_: jsr     bascalc_
        lda     BASL
        clc
        adc     WNDLFT
        sta     BASL
        rts

; Clear the rest of the window row at BASL from column Y.
cleolz_:
        lda     #$A0
@loop:  cpy     WNDWDTH
        bcs     @done
        sta     (BASL),y
        iny
        bne     @loop
@done:  rts

; Clear from the cursor to the end of the window.
clreop_:
        ldy     CH
        lda     CV
@row:   pha
        jsr     vtabz_
        jsr     cleolz_
        ldy     #$00
        pla
        clc
        adc     #$01
        cmp     WNDBTM
        bcc     @row
        jmp     VTAB

home_:  lda     WNDTOP
        sta     CV
        lda     #$00
        sta     CH
        jmp     clreop_

; Move every row of the window up by one and clear the last.
scroll_:
        lda     WNDTOP
@row:   pha
        jsr     vtabz_
        lda     BASL
        sta     BAS2L
        lda     BASH
        sta     BAS2H           ; destination: this row
        pla
        clc
        adc     #$01
        cmp     WNDBTM
        bcs     @last
        pha
        jsr     vtabz_          ; source: the row below
        ldy     WNDWDTH
        dey
@copy:  lda     (BASL),y
        sta     (BAS2L),y
        dey
        bpl     @copy
        pla
        bne     @row
@last:  ldy     #$00
        lda     BAS2L
        sta     BASL
        lda     BAS2H
        sta     BASH
        jsr     cleolz_
        jmp     VTAB

; Line feed: down one row, scrolling at the bottom of the window.
lf_:    inc     CV
        lda     CV
        cmp     WNDBTM
        bcc     @ok
        dec     CV
        jmp     scroll_
@ok:    jmp     VTAB

; Up one row, not above the window.
up_:    lda     WNDTOP
        cmp     CV
        bcs     @done
        dec     CV
        jmp     VTAB
@done:  rts

; Back one column, to the end of the row above at the left edge.
bs_:    dec     CH
        bpl     @done
        lda     WNDWDTH
        sta     CH
        dec     CH
        jmp     up_
@done:  rts

; Put a character at the cursor and advance; control characters move it.
vidout: cmp     #$A0
        bcc     @ctrl
.if IIE = 0
        cmp     #$E0            ; no lower case glyphs: fold into upper case
        bcc     @upper
        and     #$DF
@upper:
.endif
        and     INVFLG
        ldy     CH
        sta     (BASL),y
        iny
        sty     CH
        cpy     WNDWDTH
        bcc     @done
        jmp     CR
@ctrl:  cmp     #$8D
        bne     @notcr
        jmp     CR
@notcr: cmp     #$8A
        beq     lf_
        cmp     #$88
        beq     bs_
        cmp     #$87
        bne     @done
        jmp     BELL
@done:  rts

; COUT1: A to the screen; A, X and Y are kept.
cout1_: pha
        sty     YSAV1
        jsr     vidout
        ldy     YSAV1
        pla
        rts

; ---- keyboard ----

; KEYIN: wait for a key, stirring the random seed; A held the character
; that RDKEY replaced by the cursor.
keyin_: ldy     CH
        pha
        and     #$3F
        ora     #$40            ; a flashing cursor
        sta     (BASL),y
        pla
@wait:  inc     RNDL
        bne     @poll
        inc     RNDH
@poll:  bit     KBD
        bpl     @wait
        sta     (BASL),y        ; the character under the cursor again
        lda     KBD
        bit     KBDSTRB
.if IIE = 0
        cmp     #$E0            ; the ][+ keyboard has no lower case
        bcc     @done
        and     #$DF
@done:
.endif
        rts

; GETLN: read a line into IN with the prompt in PROMPT; X = its length,
; IN,X = return. Backspace deletes, Ctrl-X cancels the line, the right
; arrow takes the character under the cursor.
getln_: lda     PROMPT
        jsr     COUT
getln1_:
        ldx     #$00
@next:  jsr     RDKEY
        cmp     #$95            ; right arrow: copy from the screen
        bne     @notcopy
        ldy     CH
        lda     (BASL),y
        cmp     #$80
        bcs     @notcopy        ; a normal character is its own code
        and     #$3F            ; inverse or flashing: back to the code
        cmp     #$20
        bcs     @sym
        ora     #$40
@sym:   ora     #$80
@notcopy:
        cmp     #$88
        beq     @back
        cmp     #$98            ; Ctrl-X
        beq     @cancel
        sta     IN,x
        cmp     #$8D
        beq     @end
        jsr     COUT
        inx
        bne     @next
@cancel:
        lda     #$DC            ; backslash
        jsr     COUT
        jsr     CROUT
        jmp     getln_
@back:  txa
        beq     @next
        dex
        jsr     COUT            ; cursor back one column
        jmp     @next
@end:   jmp     clreol_cr

clreol_cr:
        jsr     CLREOL
        lda     #$8D
        jmp     COUT

; ---- hook set-up ----

; INPORT: KSW = the slot A ROM, or KEYIN for A = 0.
inport_:
        and     #$0F
        beq     @kbd
        ora     #$C0
        ldy     #$00
        beq     @set
@kbd:   lda     #>KEYIN
        ldy     #<KEYIN
@set:   sty     KSWL
        sta     KSWH
        rts

; OUTPORT: CSW = the slot A ROM, or COUT1 for A = 0.
outport_:
        and     #$0F
        beq     @scr
        ora     #$C0
        ldy     #$00
        beq     @set
@scr:   lda     #>COUT1
        ldy     #<COUT1
@set:   sty     CSWL
        sta     CSWH
        rts

; INIT: text page 1, full window.
init_:  lda     #$00
        sta     WNDTOP
        sta     WNDLFT
        lda     #40
        sta     WNDWDTH
        lda     #24
        sta     WNDBTM
        lda     TXTSET
        lda     LOWSCR
        lda     MIXCLR
        lda     #23
        jmp     TABV

setgr_: lda     TXTCLR
        lda     MIXSET
        lda     LOWSCR
        lda     LORES
        jsr     CLRTOP
        lda     #20
        sta     WNDTOP
        lda     #23
        jmp     TABV

settxt_:
        lda     TXTSET
        lda     LOWSCR
        lda     #$00
        sta     WNDTOP
        lda     #23
        jmp     TABV

; ---- lo-res graphics ----

; GBASL/GBASH = address of the text row of lo-res row A (0-47).
gbascalc_:
        pha
        jsr     bascalc_
        lda     BASL
        sta     GBASL
        lda     BASH
        sta     GBASH
        pla
        jmp     VTAB            ; BASL back to the cursor row

; PLOT: point at column Y, row A in COLOR.
plot_:  pha
        lsr     a
        php
        jsr     bascalc_
        lda     BASL
        sta     GBASL
        lda     BASH
        sta     GBASH
        lda     #$0F            ; even rows are the low nibble
        plp
        bcc     @even
        lda     #$F0
@even:  sta     MASK
        lda     (GBASL),y
        eor     COLOR
        and     MASK
        eor     (GBASL),y
        sta     (GBASL),y
        jsr     VTAB
        pla
        rts

; HLINE: row A from column Y to column H2.
hline_: jsr     plot_
        cpy     H2
        bcs     @done
        iny
        bcc     hline_
@done:  rts

; VLINE: column Y from row A to row V2.
vline_: jsr     plot_
        cmp     V2
        bcs     @done
        adc     #$01
        bcc     vline_
@done:  rts

; Clear lo-res rows 0 to Y (47 for the whole screen, 39 above the text).
clrtop_:
        sty     V2
        lda     #$00
        sta     COLOR
        ldy     #39
@col:   lda     #$00
        jsr     vline_
        dey
        bpl     @col
        rts

setcol_:
        and     #$0F
        sta     COLOR
        asl     a
        asl     a
        asl     a
        asl     a
        ora     COLOR
        sta     COLOR
        rts

; SCRN: colour of the point at column Y, row A.
scrn_:  pha
        lsr     a
        php
        jsr     bascalc_
        lda     (BASL),y
        plp
        bcc     @even
        lsr     a
        lsr     a
        lsr     a
        lsr     a
@even:  and     #$0F
        sta     MASK
        jsr     VTAB
        pla
        lda     MASK
        rts

; ---- sound ----

; BELL1: a short tone of about 1 kHz.
bell1_: tya
        pha
        ldy     #$C0
@loop:  lda     #$0C
        jsr     WAIT
        lda     SPKR
        dey
        bne     @loop
        pla
        tay
        lda     #$87
        rts

; MOVE: copy A1..A2 to A4 (Y = 0 on entry).
move_:  lda     (A1L),y
        sta     (A4L),y
        jsr     nxta4
        bcc     move_
        rts

; A4 and A1 forward; carry set when A1 has passed A2.
nxta4:  inc     A4L
        bne     nxta1
        inc     A4H
nxta1:  lda     A1L
        cmp     A2L
        lda     A1H
        sbc     A2H
        inc     A1L
        bne     @done
        inc     A1H
@done:  rts

; ---- instruction lengths ----

; INSDS2: LENGTH = the length less one of the instruction whose opcode is in
; A (0 for a byte that is no instruction); A = LENGTH, X and Y are kept.
insds2_:
        pha
        txa
        pha
        tsx
        lda     $0102,x         ; the opcode
        lsr     a
        lsr     a
        tax
        lda     lengths,x       ; four opcodes, the first in the low bits
        sta     LENGTH
        tsx
        lda     $0102,x
        and     #$03
        tax
        beq     @got
@shift: lsr     LENGTH
        lsr     LENGTH
        dex
        bne     @shift
@got:   lda     LENGTH
        and     #$03
        sta     LENGTH
        pla
        tax
        pla
        lda     LENGTH
        rts

; One row of 16 opcodes $x0-$xF: each its length in bytes, 0 for none. BRK
; counts as one byte, as a listing shows it.
.macro  len4    p0, p1, p2, p3
        .byte   (p0 - (p0 > 0)) | ((p1 - (p1 > 0)) << 2) | ((p2 - (p2 > 0)) << 4) | ((p3 - (p3 > 0)) << 6)
.endmacro
.macro  lens    l0, l1, l2, l3, l4, l5, l6, l7, l8, l9, la, lb, lc, ld, le, lf
        len4    l0, l1, l2, l3
        len4    l4, l5, l6, l7
        len4    l8, l9, la, lb
        len4    lc, ld, le, lf
.endmacro

lengths:
.if .defined(MODEL_2ENH)
        ; the 65C02 of the enhanced //e
        lens    1,2,0,0,2,2,2,0,1,2,1,0,3,3,3,0 ; $0x
        lens    2,2,2,0,2,2,2,0,1,3,1,0,3,3,3,0 ; $1x
        lens    3,2,0,0,2,2,2,0,1,2,1,0,3,3,3,0 ; $2x
        lens    2,2,2,0,2,2,2,0,1,3,1,0,3,3,3,0 ; $3x
        lens    1,2,0,0,0,2,2,0,1,2,1,0,3,3,3,0 ; $4x
        lens    2,2,2,0,0,2,2,0,1,3,1,0,0,3,3,0 ; $5x
        lens    1,2,0,0,2,2,2,0,1,2,1,0,3,3,3,0 ; $6x
        lens    2,2,2,0,2,2,2,0,1,3,1,0,3,3,3,0 ; $7x
        lens    2,2,0,0,2,2,2,0,1,2,1,0,3,3,3,0 ; $8x
        lens    2,2,2,0,2,2,2,0,1,3,1,0,3,3,3,0 ; $9x
        lens    2,2,2,0,2,2,2,0,1,2,1,0,3,3,3,0 ; $Ax
        lens    2,2,2,0,2,2,2,0,1,3,1,0,3,3,3,0 ; $Bx
        lens    2,2,0,0,2,2,2,0,1,2,1,0,3,3,3,0 ; $Cx
        lens    2,2,2,0,0,2,2,0,1,3,1,0,0,3,3,0 ; $Dx
        lens    2,2,0,0,2,2,2,0,1,2,1,0,3,3,3,0 ; $Ex
        lens    2,2,2,0,0,2,2,0,1,3,1,0,0,3,3,0 ; $Fx
.else
        ; the documented instructions of the NMOS 6502
        lens    1,2,0,0,0,2,2,0,1,2,1,0,0,3,3,0 ; $0x
        lens    2,2,0,0,0,2,2,0,1,3,0,0,0,3,3,0 ; $1x
        lens    3,2,0,0,2,2,2,0,1,2,1,0,3,3,3,0 ; $2x
        lens    2,2,0,0,0,2,2,0,1,3,0,0,0,3,3,0 ; $3x
        lens    1,2,0,0,0,2,2,0,1,2,1,0,3,3,3,0 ; $4x
        lens    2,2,0,0,0,2,2,0,1,3,0,0,0,3,3,0 ; $5x
        lens    1,2,0,0,0,2,2,0,1,2,1,0,3,3,3,0 ; $6x
        lens    2,2,0,0,0,2,2,0,1,3,0,0,0,3,3,0 ; $7x
        lens    0,2,0,0,2,2,2,0,1,0,1,0,3,3,3,0 ; $8x
        lens    2,2,0,0,2,2,2,0,1,3,1,0,0,3,0,0 ; $9x
        lens    2,2,2,0,2,2,2,0,1,2,1,0,3,3,3,0 ; $Ax
        lens    2,2,0,0,2,2,2,0,1,3,1,0,3,3,3,0 ; $Bx
        lens    2,2,0,0,2,2,2,0,1,2,1,0,3,3,3,0 ; $Cx
        lens    2,2,0,0,0,2,2,0,1,3,0,0,0,3,3,0 ; $Dx
        lens    2,2,0,0,2,2,2,0,1,2,1,0,3,3,3,0 ; $Ex
        lens    2,2,0,0,0,2,2,0,1,3,0,0,0,3,3,0 ; $Fx
.endif

; ---- reset and the autostart boot scan ----

reset_: cld
        ldx     #$FF
        txs
.if IIE
        sta     $C000           ; 80STORE off
        sta     $C002           ; main memory for reading
        sta     $C004           ; and writing
        sta     $C006           ; slot ROMs in $C100-$CFFF
        sta     $C008           ; main page zero and stack
        sta     $C00A           ; internal ROM at $C300
        sta     $C00C           ; 40 columns
        sta     $C00E           ; primary character set
.endif
        lda     SETAN3          ; no double resolution
        lda     SETAN0
        lda     SETAN1
        bit     KBDSTRB
        jsr     SETNORM
        jsr     INIT
        jsr     SETVID
        jsr     SETKBD
        lda     SOFTEV+1
        eor     #$A5
        cmp     PWREDUP
        bne     coldstart
        jmp     (SOFTEV)        ; warm start through the soft-entry vector

coldstart:
        jsr     setvectors      ; the soft entry goes to the monitor
        jsr     HOME
        jsr     banner
        lda     #$00
        sta     BOOTFAIL
        sta     LOC0
        lda     #$C8            ; scan slots 7 down to 1
        sta     LOC1
        jmp     scan

; The BRK, Ctrl-Y, NMI, IRQ and & vectors of page three.
setvectors:
        ldx     #vectorsEnd - vectors - 1
@copy:  lda     vectors,x
        sta     BRKV,x
        dex
        bpl     @copy
        rts
vectors:
        .word   brkmon          ; $03F0 BRK
        .word   MONZ            ; $03F2 soft entry
        .byte   >MONZ ^ $A5     ; $03F4 power-up byte
        jmp     MONZ            ; $03F5 &
        jmp     MONZ            ; $03F8 Ctrl-Y
        jmp     MONZ            ; $03FB NMI
        .word   MONZ            ; $03FE IRQ
vectorsEnd:

; SLOOP: a card whose boot failed jumps here with LOC1 = its page.
sloop_: lda     LOC1
        cmp     #$C1
        bcc     @none
        cmp     #$C8
        bcs     @none
        ldx     BOOTFAIL        ; report the first card that gave up
        bne     scan
        sta     BOOTFAIL
        beq     scan
@none:  lda     #$C1            ; no scan in progress: stop it here
        sta     LOC1
scan:   lda     #$00
        sta     LOC0
@slot:  dec     LOC1
        lda     LOC1
        cmp     #$C0
        beq     noboot
        ldy     #$01            ; Disk II and ProDOS block devices
        lda     (LOC0),y
        cmp     #$20
        bne     @slot
        ldy     #$03
        lda     (LOC0),y
        bne     @slot
        ldy     #$05
        lda     (LOC0),y
        cmp     #$03
        bne     @slot
        jmp     (LOC0)

noboot: jsr     SETVID
        jsr     SETKBD
        lda     BOOTFAIL
        beq     @msg
        ldy     #<msgSlot
        jsr     print
        lda     BOOTFAIL
        and     #$07
        ora     #$B0
        jsr     COUT
        ldy     #<msgNoDisk
        jsr     print
@msg:   ldy     #<msgNoBoot
        jsr     print
        jmp     MONZ

; Print the message at msgPage + Y.
print:  lda     msgPage,y
        beq     @done
        jsr     COUT
        iny
        bne     print
@done:  rts

banner: ldy     #<msgBanner1
        jsr     print
        ldy     #<msgBanner2
        jmp     print

        .align  256
msgPage:
msgBanner1:
.if .defined(MODEL_2PLUS)
        text    "VANTOR MONITOR 1.0 FOR THE APPLE ][+"
.elseif .defined(MODEL_2E)
        text    "VANTOR MONITOR 1.0 FOR THE APPLE IIe"
.elseif .defined(MODEL_2ENH)
        text    "VANTOR MONITOR 1.0 FOR THE APPLE //e"
.else
        text    "VANTOR MONITOR 1.0 FOR THE BASE 64A"
.endif
msgBanner2:
        .byte   $8D
        text    "OPEN FIRMWARE, NOT THE MAKER'S ROM"
msgSlot:
        .byte   $8D
        text    "SLOT "
msgNoDisk:
        text    ": NO DISK OR DISK READ ERROR"
msgNoBoot:
        .byte   $8D
        text    "NO BOOTABLE DISK FOUND"
msgRegs:
        .byte   $C1, $D8, $D9, $D0, $D3     ; "AXYPS"

msgErr:
        text    "?"

; ---- the BRK handler: registers, then the monitor ----

; The IRQ handler goes on here from $FA42 with A saved in ACC and the P of
; the interrupt on the top of the stack.
irq_:   pla
        pha
        and     #$10            ; the B flag pushed by BRK
        bne     @brk
        lda     ACC
        jmp     (IRQLOC)
@brk:   stx     XREG
        sty     YREG
        pla
        sta     STATUS
        pla
        sta     PCL
        pla
        sta     PCH
        tsx
        stx     SPNT
        cld
        jmp     (BRKV)

; Show where the BRK was and the registers: "ADDR- A=.. X=.. Y=.. P=.. S=..".
brkmon: jsr     SETVID
        jsr     SETKBD
        jsr     CROUT
        lda     PCL             ; the BRK opcode is two bytes back
        sec
        sbc     #$02
        tax
        lda     PCH
        sbc     #$00
        jsr     PRNTAX
        lda     #$AD            ; "-"
        jsr     COUT
        ldx     #$00
@reg:   jsr     PRBLNK2
        lda     msgRegs,x
        jsr     COUT
        lda     #$BD            ; "="
        jsr     COUT
        lda     ACC,x
        jsr     PRBYTE
        inx
        cpx     #$05
        bcc     @reg
        jsr     CROUT
        jmp     MONZ

PRBLNK2:
        lda     #$A0
        jmp     COUT

; ---- the monitor command line ----
;   ADDR            show the byte at ADDR
;   ADDR.ADDR       list the bytes of a range
;   ADDR: XX XX     store bytes from ADDR (":" alone goes on where it was)
;   ADDRG           run the program at ADDR (RTS returns to the monitor)
;   return          list the next eight bytes

monz_:  cld
        jsr     SETVID
        jsr     SETKBD
        lda     #$AA            ; "*"
        sta     PROMPT
        jsr     GETLNZ
        ldy     #$00
        sty     MODE
@item:  jsr     gethex          ; A2 = the number, X = its digits
        lda     IN,y
        iny
        cmp     #$AE            ; "."
        beq     @dot
        cmp     #$BA            ; ":"
        beq     @colon
        cmp     #$C7            ; "G"
        beq     @go
        cmp     #$E7
        beq     @go
        cmp     #$A0
        beq     @space
        cmp     #$8D
        beq     @eol
        jsr     BELL            ; unknown command
        lda     #$BF
        jsr     COUT
        jsr     CROUT
        jmp     monz_
@space: jsr     @value
        jmp     @item
@eol:   jsr     @value
        jmp     monz_
@dot:   txa                     ; the start of a range
        beq     @dot1
        lda     A2L
        sta     A1L
        lda     A2H
        sta     A1H
@dot1:  lda     #$AE
        sta     MODE
        jmp     @item
@colon: txa                     ; a number before ":" is the address
        beq     @colon1
        lda     A2L
        sta     A3L
        lda     A2H
        sta     A3H
@colon1:
        lda     #$BA
        sta     MODE
        jmp     @item
@go:    txa
        beq     @go1
        jsr     setpc
@go1:   jsr     @run
        jmp     monz_
@run:   jmp     (PCL)

; A number (or none) ends: act by the mode.
@value: lda     MODE
        cmp     #$BA
        beq     @store
        cmp     #$AE
        beq     @range
        txa
        bne     @show
        cpy     #$01            ; return alone: the next eight bytes
        bne     @none
        inc     A1L
        bne     @next8
        inc     A1H
@next8: lda     A1L
        ora     #$07
        sta     A2L
        lda     A1H
        sta     A2H
        jmp     @list
@none:  rts
@show:  jsr     setpc
        lda     A2L
        sta     A1L
        lda     A2H
        sta     A1H
        jmp     @list
@store: txa
        beq     @none
        tya
        pha
        ldy     #$00
        lda     A2L
        sta     (A3L),y
        inc     A3L
        bne     @st1
        inc     A3H
@st1:   pla
        tay
        rts
@range: txa
        beq     @none
        lda     #$00
        sta     MODE
@list:  tya
        pha
        jsr     listrange
        pla
        tay
        rts

setpc:  lda     A2L
        sta     PCL
        sta     A3L
        lda     A2H
        sta     PCH
        sta     A3H
        rts

; List A1 .. A2, eight bytes to a line; A1 is left on the last byte.
listrange:
@line:  ldx     A1L
        lda     A1H
        jsr     PRNTAX
        lda     #$AD
        jsr     COUT
@byte:  jsr     PRBLNK2
        ldy     #$00
        lda     (A1L),y
        jsr     PRBYTE
        lda     A1L
        cmp     A2L
        lda     A1H
        sbc     A2H
        bcs     @done
        inc     A1L
        bne     @same
        inc     A1H
@same:  lda     A1L
        and     #$07
        bne     @byte
        jsr     CROUT
        jmp     @line
@done:  jmp     CROUT

; Read hexadecimal digits from IN,Y into A2; X = how many. Spaces before
; the number are skipped.
gethex: ldx     #$00
        stx     A2L
        stx     A2H
@skip:  lda     IN,y
        cmp     #$A0
        bne     @digit
        iny
        bne     @skip
@digit: lda     IN,y
        cmp     #$E0
        bcc     @upper
        and     #$DF            ; lower case letters as upper case
@upper: eor     #$B0
        cmp     #$0A
        bcc     @dec
        adc     #$88            ; "A"-"F" -> $FA-$FF
        cmp     #$FA
        bcc     @end
@dec:   asl     a
        asl     a
        asl     a
        asl     a
        stx     YSAV
        ldx     #$04
@shift: asl     a
        rol     A2L
        rol     A2H
        dex
        bne     @shift
        ldx     YSAV
        inx
        iny
        bne     @digit
@end:   rts

.if IIE
; =====================================================================
;  $C100-$CFFF: the internal ROM of the IIe (INTCXROM, or $C3xx with
;  SLOTC3ROM off). There is no 80-column firmware: PR#3 keeps the
;  40-column screen.
; =====================================================================
        .segment "CXROM"
        .org    $C100
        .res    $C300 - $C100, $00
c3entry:
        pha                     ; output through $C300: back to COUT1
        lda     #<COUT1
        sta     CSWL
        lda     #>COUT1
        sta     CSWH
        pla
        jmp     COUT1

        .assert * <= $C311, error, "the $C300 entry overruns AUXMOVE"
        .res    $C311 - *, $00
AUXMOVE:                        ; $C311
        jmp     auxmove_
XFER:   jmp     xfer_           ; $C314

; AUXMOVE: copy A1..A2 to A4 between the banks of 48 KB: carry set from main
; memory to auxiliary memory, clear the other way. A, X, Y and P are kept;
; reading and writing are back on main memory afterwards.
auxmove_:
        php
        pha
        tya
        pha
        bcc     @fromaux
        sta     RAMWRTON
        bcs     @go
@fromaux:
        sta     RAMRDON
@go:    ldy     #$00
@loop:  lda     (A1L),y
        sta     (A4L),y
        inc     A4L
        bne     @a4
        inc     A4H
@a4:    lda     A1L
        cmp     A2L
        lda     A1H
        sbc     A2H             ; carry set: A1 was the last byte
        inc     A1L
        bne     @a1
        inc     A1H
@a1:    bcc     @loop
        sta     RAMRDOFF
        sta     RAMWRTOFF
        pla
        tay
        pla
        plp
        rts

; XFER: jump to the address at $03ED/$03EE (read from the memory the caller
; reads) with the banks chosen: carry set for auxiliary 48 KB, clear for
; main; overflow set for the auxiliary page zero and stack, clear for the
; main ones. A, X, Y and P reach the program unchanged, through an RTI from
; the stack it will use.
xfer_:  bvc     @mainzp
        sta     ALTZPON
        bvs     @zp
@mainzp:
        sta     ALTZPOFF
@zp:    pha                     ; room for the address
        pha
        php
        pha                     ; A
        txa
        pha                     ; X
        tsx
        lda     $03EE
        sta     $0105,x
        lda     $03ED
        sta     $0104,x
        pla
        tax
        bcc     @main           ; LDA, PLA and TAX keep C and V
        sta     RAMRDON
        sta     RAMWRTON
        bcs     @go
@main:  sta     RAMRDOFF
        sta     RAMWRTOFF
@go:    pla
        rti
.endif

; =====================================================================
;  $E000: where Applesoft would be
; =====================================================================
        .segment "BASIC"
        .org    $E000
; The cold start $E000 and the warm start $E003 of Applesoft, where DOS 3.3
; goes once it has loaded, and ProDOS's BASIC.SYSTEM too: say what is
; missing and wait at the monitor's prompt. ProDOS is in memory when its
; global page has the MLI, quit and clock vectors at $BF00, $BF03, $BF06.
basic:  jmp     nobasic
        jmp     nobasic
nobasic:
        jsr     SETVID
        jsr     SETKBD
        jsr     SETNORM
        jsr     CROUT
        ldy     #msgDos - basicMsgs
        ldx     #$00
@vec:   lda     $BF00,x
        cmp     #$4C            ; JMP
        bne     @say
        inx
        inx
        inx
        cpx     #$09
        bcc     @vec
        ldy     #msgProdos - basicMsgs
@say:   lda     basicMsgs,y
        beq     @done
        jsr     COUT
        iny
        bne     @say
@done:  jsr     CROUT
        jmp     MONZ

; One message each, broken at spaces to fit 40 columns.
basicMsgs:
msgDos: chars   "DOS 3.3 needs Applesoft BASIC, which"
        .byte   $8D
        chars   "the built-in firmware does not have:"
        .byte   $8D
        text    "give the real ROM with -rom"
msgProdos:
        chars   "This program needs Applesoft BASIC,"
        .byte   $8D
        chars   "which the built-in firmware does not"
        .byte   $8D
        text    "have: give the real ROM with -rom"

; =====================================================================
;  $F800-$FFFF: the documented entry points
; =====================================================================
        .segment "FIXED"
        .org    $F800
fixed:
PLOT:   jmp     plot_           ; $F800
        at      $F819
HLINE:  jmp     hline_
        at      $F828
VLINE:  jmp     vline_
        at      $F832
CLRSCR: ldy     #47
        bne     clrgo
CLRTOP: ldy     #39             ; $F836
clrgo:  jmp     clrtop_
        at      $F847
GBASCALC:
        jmp     gbascalc_
        at      $F85F
NEXTCOL:
        lda     COLOR
        clc
        adc     #$03
SETCOL: jmp     setcol_         ; $F864
        at      $F871
SCRN:   jmp     scrn_
        at      $F88E
INSDS2: jmp     insds2_
        at      $F940
PRNTYX: tya
PRNTAX: jsr     PRBYTE
PRNTX:  txa
        jmp     PRBYTE
PRBLNK: ldx     #$03
PRBL2:  lda     #$A0
        jsr     COUT
        dex
        bne     PRBL2
        rts
        at      $FA40
; IRQ and BRK: A into ACC, then the rest of the handler. The entry at $FA42
; (A already in ACC) is used by interrupt handlers that switch the ROM in.
IRQ:    sta     ACC
        jmp     irq_            ; $FA42
        at      $FA59
OLDBRK: jmp     brkmon          ; the BRK handler that BRKV points to
        at      $FA62
RESET:  jmp     reset_
        at      $FABA
SLOOP:  jmp     sloop_
        at      $FB1E
; PREAD: paddle X, 0-255 in Y; 11 cycles a count.
PREAD:  lda     PTRIG
        ldy     #$00
        nop
        nop
@loop:  lda     PADDL0,x
        bpl     @done
        iny
        bne     @loop
        dey
@done:  rts
        at      $FB2F
INIT:   jmp     init_
        at      $FB39
SETTXT: jmp     settxt_
        at      $FB40
SETGR:  jmp     setgr_
        at      $FB5B
TABV:   sta     CV
        jmp     VTAB
        at      $FBB3
.if IIE
        .byte   $06             ; Apple IIe family
.else
        .byte   $EA             ; Apple ][+
.endif
        at      $FBC0
.if .defined(MODEL_2ENH)
        .byte   $E0             ; enhanced //e
.else
        .byte   $EA
.endif
BASCALC:                        ; $FBC1
        jmp     bascalc_
        at      $FBDD
BELL1:  jmp     bell1_
        at      $FC10
BS:     jmp     bs_
        at      $FC1A
UP:     jmp     up_
        at      $FC22
VTAB:   lda     CV
VTABZ:  jmp     vtabz_          ; $FC24
        at      $FC42
CLREOP: jmp     clreop_
        at      $FC58
HOME:   jmp     home_
        at      $FC62
CR:     lda     #$00
        sta     CH
LF:     jmp     lf_             ; $FC66
        at      $FC70
SCROLL: jmp     scroll_
        at      $FC9C
CLREOL: ldy     CH
CLEOLZ: jmp     cleolz_         ; $FC9E
        at      $FCA8
; WAIT: about (26 + 27 A + 5 A * A) / 2 cycles; X and Y are kept.
WAIT:   sec
@outer: pha
@inner: sbc     #$01
        bne     @inner
        pla
        sbc     #$01
        bne     @outer
        rts
        at      $FD0C
; RDKEY: input through the KSW hook, with the character under the cursor
; in A for the input routine to put back.
RDKEY:  ldy     CH
        lda     (BASL),y
        jmp     (KSWL)
        at      $FD1B
KEYIN:  jmp     keyin_
        at      $FD67
GETLNZ: jsr     CROUT
GETLN:  jmp     getln_          ; $FD6A
        at      $FD6F
GETLN1: jmp     getln1_
        at      $FD8B
CROUT1: jsr     CLREOL
CROUT:  lda     #$8D            ; $FD8E
        jmp     COUT
        at      $FDDA
PRBYTE: pha
        lsr     a
        lsr     a
        lsr     a
        lsr     a
        jsr     PRHEX
        pla
PRHEX:  and     #$0F            ; $FDE3
        ora     #$B0
        cmp     #$BA
        bcc     COUT
        adc     #$06
COUT:   jmp     (CSWL)          ; $FDED
COUT1:  jmp     cout1_          ; $FDF0
        at      $FE1F
; IDROUTINE: only the IIgs clears the carry here; this machine leaves it.
IDROUTINE:
        rts
        at      $FE2C
MOVE:   jmp     move_
        at      $FE80
SETINV: ldy     #$3F
        bne     setifl
SETNORM:
        ldy     #$FF            ; $FE84
setifl: sty     INVFLG
        rts
SETKBD: lda     #$00            ; $FE89
INPORT: jmp     inport_         ; $FE8B
        at      $FE93
SETVID: lda     #$00
OUTPORT:                        ; $FE95
        jmp     outport_
        at      $FF2D
PRERR:  lda     #$BF            ; "?"
        jmp     COUT
        at      $FF3A
BELL:   lda     #$87
        jmp     bell1_
        at      $FF58
IORTS:  rts
OLDRST: jmp     reset_          ; $FF59
        at      $FF65
MON:    cld
        jsr     BELL
MONZ:   jmp     monz_           ; $FF69

        at      $FFCB
; A language-card interrupt handler that turns the ROM on with its return
; address on the stack lands here, on this RTS.
        rts

        at      $FFFA
        .word   NMI             ; through page three
        .word   RESET
        .word   IRQ
