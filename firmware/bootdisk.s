; The boot disk of the embedded store: a 16-sector disk in DOS 3.3 sector
; order that boots into a menu of demonstrations of the machine.
;
; Track 0 holds the program: the boot sector at $0800 (read by the Disk II
; ROM) loads the other fifteen sectors to $0900-$17FF through the ROM's
; sector-read entry $Cn5C, in the physical order that puts logical sector k
; at $0800 + $100 * k, so the image holds the program as one piece.
; Track 1, sector 0 is the guest book. The program reads and writes it with
; its own sector routines (6-and-2 encoding), so a line typed into the guest
; book is on the disk at the next boot.

        .setcpu "6502"

; ---- monitor entry points (the same in every Apple II monitor) ----
INIT    = $FB2F
TABV    = $FB5B
SETGR   = $FB40
SETTXT  = $FB39
HLINE   = $F819
VLINE   = $F828
SETCOL  = $F864
PREAD   = $FB1E
HOME    = $FC58
CLREOL  = $FC9C
WAIT    = $FCA8
RDKEY   = $FD0C
GETLN   = $FD6A
CROUT   = $FD8E
PRBYTE  = $FDDA
COUT    = $FDED
SETINV  = $FE80
SETNORM = $FE84
SETKBD  = $FE89
SETVID  = $FE93
BELL    = $FF3A
MONZ    = $FF69

CH      = $24
CV      = $25
BASL    = $28
H2      = $2C
V2      = $2D
INVFLG  = $32
PROMPT  = $33
IN      = $0200

        .include "softswitches.inc"

; ---- our page zero ----
PTR     = $E0           ; string pointer
T       = $E2
T2      = $E3
PREV    = $E4
SLOT16  = $E5
CURHT   = $E6           ; half track under the head
TRK     = $E7
SECT     = $E8
BUDGET  = $E9           ; two bytes
ISIIE   = $EB           ; $80 on the IIe models (lower case, 80 columns)
HPTR    = $EC           ; two bytes
CNT     = $EE
COLX    = $EF
SAVEX   = $F0
NOTE    = $F1
TOGGLES = $F2

; ---- buffers above the program ----
BUF     = $1800         ; one sector
NIBMAIN = $1900         ; 256 main values / disk bytes
NIBAUX  = $1A00         ; 86 auxiliary values / disk bytes
DTAB    = $1B00         ; disk byte -> 6-bit value
SAVEBUF = $1C00         ; the guest book sector as written
HGR1    = $2000

GBMAX   = 38            ; longest guest book line

; Text: high-bit ASCII, "|" a carriage return, a zero at the end.
.macro  str s
        .repeat .strlen(s), i
          .if .strat(s, i) = '|'
            .byte $8D
          .else
            .byte .strat(s, i) | $80
          .endif
        .endrepeat
        .byte   0
.endmacro

; The same without the zero.
.macro  hstr s
        .repeat .strlen(s), i
        .byte   .strat(s, i) | $80
        .endrepeat
.endmacro

.macro  print s
        jsr     prt
        str     s
.endmacro

; =====================================================================
;  Boot sector: $0800, entered at $0801 with X = slot * 16
; =====================================================================
        .segment "BOOT"
        .org    $0800
        .byte   $01             ; the ROM reads this one sector by itself
boot:   lda     $27             ; $09 right after the ROM read sector 0
        cmp     #$09
        bne     @more
        txa                     ; first entry: find the ROM's read entry
        lsr     a
        lsr     a
        lsr     a
        lsr     a
        ora     #$C0
        sta     readvec+1
        lda     #$5C
        sta     readvec
        lda     #$01
        sta     page
@more:  ldy     page            ; next page of the program
        cpy     #$10
        beq     @done
        lda     physical,y
        sta     $3D
        tya
        clc
        adc     #$08
        sta     $27
        inc     page
        ldx     $2B
        jmp     (readvec)
@done:  ldx     $2B
        jmp     start

readvec: .word  0
page:   .byte   0
; The physical sector that holds logical sector k, for k = 0 to 15.
physical:
        .byte   0, 13, 11, 9, 7, 5, 3, 1, 14, 12, 10, 8, 6, 4, 2, 15
        .res    $0900 - *, $00

; =====================================================================
;  The program: $0900-$17FF
; =====================================================================
        .segment "MAIN"
        .org    $0900

start:  stx     SLOT16
        cld
        ldx     #$FF
        txs
        lda     #$00
        sta     ISIIE
        lda     $FBB3           ; $06 on the IIe family
        cmp     #$06
        bne     @plus
        lda     #$80
        sta     ISIIE
@plus:  jsr     SETVID
        jsr     SETKBD
        jsr     SETNORM
        jsr     screens_off
        jsr     disk_init
        jsr     gb_load

; ---- the menu ----
menu:   jsr     screens_off
        jsr     HOME
        print   "   VANTOR DEMONSTRATION DISK|"
        print   "   -------------------------||"
        print   " 1  TEXT: NORMAL, INVERSE, FLASHING|"
        print   " 2  80 COLUMNS (APPLE IIE)|"
        print   " 3  LO-RES PICTURE|"
        print   " 4  HI-RES PICTURE|"
        print   " 5  DOUBLE HI-RES PICTURE (APPLE IIE)|"
        print   " 6  SPEAKER|"
        print   " 7  KEYBOARD ECHO|"
        print   " 8  PADDLES AND BUTTONS|"
        print   " 9  SIGN THE GUEST BOOK|"
        print   " 0  LEAVE FOR THE MONITOR||"
        print   " GUEST BOOK:|"
        lda     #$A0
        jsr     COUT
        jsr     gb_show
        jsr     CROUT
        jsr     CROUT
        print   " CHOOSE 0-9: "
@key:   jsr     RDKEY
        cmp     #$B0
        bcc     @key
        cmp     #$BA
        bcs     @key
        pha
        jsr     swallow_return
        pla
        and     #$0F
        asl     a
        tax
        lda     demos+1,x
        pha
        lda     demos,x
        pha
        rts                     ; to the demonstration (its address - 1)

demos:  .word   leave-1, text-1, col80-1, lores-1, hires-1
        .word   dhires-1, speaker-1, echo-1, paddles-1, guest-1

leave:  jsr     screens_off
        jsr     HOME
        print   "0801G OR A NEW BOOT SHOWS THE MENU.|"
        jmp     MONZ

; A terminal sends the choice with the Return that ended its line: a Return that comes
; within about a fifth of a second of the choice is taken away, not left for the
; demonstration.
swallow_return:
        ldx     #$40
        ldy     #$00
@poll:  lda     KBD
        bmi     @got
        dey
        bne     @poll
        dex
        bne     @poll
        rts
@got:   cmp     #$8D
        bne     @keep
        bit     KBDSTRB
@keep:  rts

; Text page 1, 40 columns, normal characters, no double resolution, and the
; full screen as the text window (the lo-res picture leaves it at the bottom
; four lines).
screens_off:
        lda     TXTSET
        lda     MIXCLR
        lda     LOWSCR
        lda     LORES
        lda     SETAN3
        bit     ISIIE
        bpl     @done
        sta     CLR80COL
        sta     CLR80STORE
        sta     CLRALTCHAR
@done:  jmp     INIT

; Wait for a key without a cursor; A = the key.
waitkey:
        lda     KBD
        bpl     waitkey
        bit     KBDSTRB
        rts

pressakey:
        print   "PRESS A KEY FOR THE MENU."
        jmp     waitkey

; One character through COUT; on the ][+ lower case is shown as upper case.
putc:   bit     ISIIE
        bmi     @out
        cmp     #$E0
        bcc     @out
        and     #$DF
@out:   jmp     COUT

; Print the string that follows the JSR.
prt:    pla
        sta     PTR
        pla
        sta     PTR+1
@next:  inc     PTR
        bne     @get
        inc     PTR+1
@get:   ldy     #$00
        lda     (PTR),y
        beq     @done
        jsr     putc
        jmp     @next
@done:  lda     PTR+1
        pha
        lda     PTR
        pha
        rts

needs2e:
        jsr     HOME
        print   "THIS DEMONSTRATION NEEDS AN APPLE IIE.||"
        jsr     pressakey
        jmp     menu

; ---- 1: text ----
text:   jsr     HOME
        print   "TEXT MODES||NORMAL:   ABCXYZ abcxyz 0123 !?|"
        jsr     SETINV
        print   "INVERSE:  ABCXYZ abcxyz 0123 !?"
        jsr     SETNORM
        jsr     CROUT
        lda     #$7F            ; flashing
        sta     INVFLG
        print   "FLASHING: ABCXYZ 0123 !?"
        jsr     SETNORM
        print   "||THE CHARACTER SET ON THE SCREEN:|"
        ; rows 9 to 16: the 256 codes, 32 to a row
        lda     #$00
        sta     CNT
@row:   lda     CNT
        lsr     a
        lsr     a
        lsr     a
        lsr     a
        lsr     a
        clc
        adc     #9
        jsr     TABV
        ldy     #$04
@col:   lda     CNT
        sta     (BASL),y
        inc     CNT
        iny
        cpy     #36
        bcc     @col
        lda     CNT
        bne     @row
        lda     #18
        jsr     TABV
        print   "$00-$3F INVERSE, $40-$7F FLASHING,|$80-$FF NORMAL.|"
        bit     ISIIE
        bpl     @end
        print   "PRESS A KEY FOR THE ALTERNATE SET."
        jsr     waitkey
        sta     SETALTCHAR
        lda     #21
        jsr     TABV
        lda     #$00            ; TABV leaves the column where it was
        sta     CH
        jsr     CLREOL
        print   "ALTERNATE SET: $40-$7F DO NOT FLASH.|"
@end:   jsr     pressakey
        jmp     menu

; ---- 2: 80 columns ----
col80:  bit     ISIIE
        bmi     @ok
        jmp     needs2e
@ok:    jsr     HOME
        sta     SET80STORE
        sta     SET80COL
        lda     #$00            ; clear both halves of every row
        sta     CNT
@clr:   lda     CNT
        jsr     TABV
        ldy     #39
@clr1:  lda     #$A0
        sta     (BASL),y
        sta     HISCR
        sta     (BASL),y
        sta     LOWSCR
        dey
        bpl     @clr1
        inc     CNT
        lda     CNT
        cmp     #24
        bcc     @clr
        ldx     #$00
        ldy     #$00
        jsr     text80
        str     "80 COLUMNS: EVEN COLUMNS FROM AUXILIARY MEMORY, ODD ONES FROM MAIN"
        ldx     #$00
        ldy     #$02
        jsr     text80
        str     "12345678901234567890123456789012345678901234567890123456789012345678901234567890"
        ldx     #$00
        ldy     #$04
        jsr     text80
        str     "The quick brown fox jumps over the lazy dog."
        ldx     #$00
        ldy     #$06
        jsr     text80
        str     "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 !#$%&*+-/<=>?@"
        ldx     #$00
        ldy     #23
        jsr     text80
        str     "PRESS A KEY FOR THE MENU."
        jsr     waitkey
        jmp     menu

; Put the string after the JSR at column X, row Y of the 80-column screen.
text80: stx     COLX
        tya
        jsr     TABV
        pla
        sta     PTR
        pla
        sta     PTR+1
@next:  inc     PTR
        bne     @get
        inc     PTR+1
@get:   ldy     #$00
        lda     (PTR),y
        beq     @done
        pha
        lda     COLX
        lsr     a               ; even columns are in auxiliary memory
        tay
        pla
        bcs     @main
        sta     HISCR
        sta     (BASL),y
        sta     LOWSCR
        bcc     @step
@main:  sta     (BASL),y
@step:  inc     COLX
        jmp     @next
@done:  lda     PTR+1
        pha
        lda     PTR
        pha
        rts

; ---- 3: lo-res ----
lores:  jsr     HOME
        jsr     SETGR           ; mixed: 40 rows of graphics, 4 of text
        lda     #20
        jsr     TABV
        print   "LO-RES: THE SIXTEEN COLOURS.|"
        jsr     lores_draw
        jmp     menu
lores_draw:
        lda     #$00            ; sixteen bars, two columns each
        sta     CNT
@bar:   lda     CNT
        jsr     SETCOL
        lda     CNT
        asl     a
        clc
        adc     #$04
        tay
        lda     #35
        sta     V2
        lda     #$04
        jsr     VLINE
        iny
        lda     #$04
        jsr     VLINE
        inc     CNT
        lda     CNT
        cmp     #16
        bcc     @bar
        lda     #15             ; a white frame
        jsr     SETCOL
        lda     #39
        sta     H2
        ldy     #$00
        lda     #$00
        jsr     HLINE
        ldy     #$00
        lda     #39
        jsr     HLINE
        lda     #39
        sta     V2
        ldy     #$00
        lda     #$00
        jsr     VLINE
        ldy     #39
        lda     #$00
        jsr     VLINE
        jmp     pressakey

; ---- 4: hi-res ----
hires:  jsr     HOME
        lda     #20
        jsr     TABV
        print   "HI-RES: FIVE COLOURS IN A WHITE FRAME.|"
        lda     #$00            ; 160 rows in six bands
        sta     CNT
@row:   lda     CNT
        jsr     hbase
        lda     CNT
        lsr     a
        lsr     a
        lsr     a
        and     #$1C            ; band = row / 32, four bytes a band
        tax
        ldy     #39
@byte:  tya
        lsr     a
        lda     hcolours,x
        bcc     @even
        lda     hcolours+1,x
@even:  sta     (HPTR),y
        dey
        bpl     @byte
        inc     CNT
        lda     CNT
        cmp     #160
        bcc     @row
        lda     #$00            ; the frame: top and bottom rows
        jsr     hwhite
        lda     #159
        jsr     hwhite
        lda     #$00            ; left and right edges
        sta     CNT
@edge:  lda     CNT
        jsr     hbase
        ldy     #$00
        lda     (HPTR),y
        ora     #$03
        sta     (HPTR),y
        ldy     #39
        lda     (HPTR),y
        ora     #$60
        sta     (HPTR),y
        inc     CNT
        lda     CNT
        cmp     #160
        bcc     @edge
        lda     TXTCLR
        lda     MIXSET
        lda     HIRES
        jsr     pressakey
        jmp     menu

; Even and odd byte of each band: violet, green, white, blue, orange.
hcolours:
        .byte   $55, $2A, $00, $00
        .byte   $2A, $55, $00, $00
        .byte   $7F, $7F, $00, $00
        .byte   $D5, $AA, $00, $00
        .byte   $AA, $D5, $00, $00

hwhite: jsr     hbase
        ldy     #39
        lda     #$7F
@loop:  sta     (HPTR),y
        dey
        bpl     @loop
        rts

; HPTR = address of hi-res row A of page 1:
; $2000 + (y mod 8) * $400 + ((y / 8) mod 8) * $80 + (y / 64) * 40.
hbase:  sta     T
        and     #$07
        asl     a
        asl     a
        sta     HPTR+1
        lda     T
        lsr     a
        lsr     a
        lsr     a
        and     #$07
        lsr     a               ; carry: odd group of eight rows
        php
        ora     HPTR+1
        ora     #>HGR1
        sta     HPTR+1
        lda     T
        asl     a
        rol     a
        rol     a
        and     #$03
        tax
        lda     times40,x
        plp
        bcc     @even
        ora     #$80
@even:  sta     HPTR
        rts
times40:
        .byte   0, 40, 80

; ---- 5: double hi-res ----
dhires: bit     ISIIE
        bmi     @ok
        jmp     needs2e
@ok:    sta     SET80STORE      ; PAGE2 then picks auxiliary $2000-$3FFF
        lda     HIRES
        lda     #$00            ; sixteen bands of twelve rows
        sta     CNT
@row:   lda     CNT
        jsr     hbase
        lda     #$00
        sta     T2              ; row / 12 = colour
        lda     CNT
@div:   cmp     #12
        bcc     @divd
        sbc     #12
        inc     T2
        bne     @div
@divd:  ldy     #$00
@pair:  tya                     ; four bytes a colour: aux, main, aux, main
        and     #$01
        asl     a
        sta     T
        lda     T2
        asl     a
        asl     a
        ora     T
        tax
        lda     dcolours,x
        sta     HISCR
        sta     (HPTR),y
        lda     dcolours+1,x
        sta     LOWSCR
        sta     (HPTR),y
        iny
        cpy     #40
        bcc     @pair
        inc     CNT
        lda     CNT
        cmp     #192
        bcc     @row
        sta     SET80COL
        lda     TXTCLR
        lda     MIXCLR
        lda     CLRAN3          ; double resolution on
        jsr     waitkey
        jmp     menu

; A solid colour c repeats its four bits along the line, seven bits to a
; byte: aux, main, aux, main cover 28 bits. Dot n of the line shows on colour
; phase n + 1, so it carries bit (n + 1) mod 4 of c: colour 1 is aux $08,
; main $11, aux $22, main $44.
.macro  dcolour c
        .repeat 4, b
          .byte ((c >> ((b * 7 + 1) & 3)) & 1) | (((c >> ((b * 7 + 2) & 3)) & 1) << 1) | (((c >> ((b * 7 + 3) & 3)) & 1) << 2) | (((c >> ((b * 7 + 4) & 3)) & 1) << 3) | (((c >> ((b * 7 + 5) & 3)) & 1) << 4) | (((c >> ((b * 7 + 6) & 3)) & 1) << 5) | (((c >> ((b * 7 + 7) & 3)) & 1) << 6)
        .endrepeat
.endmacro
dcolours:
        .repeat 16, c
        dcolour c
        .endrepeat

; ---- 6: speaker ----
speaker:
        jsr     HOME
        print   "SPEAKER: A SCALE FROM MIDDLE C.||"
        ldx     #$00
@note:  stx     NOTE
        lda     scale,x
        beq     @done
        jsr     tone
        ldx     NOTE
        inx
        inx
        bne     @note
@done:  jsr     pressakey
        jmp     menu

; A = half period in units of 9 cycles, scale+1,x = the number of clicks.
tone:   sta     T
        lda     scale+1,x
        sta     TOGGLES
@click: lda     SPKR
        ldx     T
@delay: nop
        nop
        dex
        bne     @delay
        dec     TOGGLES
        bne     @click
        rts
; C D E F G A B C: half period, clicks for a quarter of a second.
scale:  .byte   212, 131, 189, 147, 168, 165, 159, 175
        .byte   142, 196, 126, 220, 112, 247, 106, 255, 0

; ---- 7: keyboard echo ----
echo:   jsr     HOME
        print   "KEYBOARD: EACH KEY WITH ITS CODE.|ESC RETURNS TO THE MENU.||"
@key:   jsr     RDKEY
        cmp     #$9B
        beq     @done
        pha
        cmp     #$A0
        bcs     @show
        lda     #$DE            ; a control key as ^ and its letter
        jsr     COUT
        pla
        pha
        ora     #$40
@show:  jsr     putc
        print   " = $"
        pla
        jsr     PRBYTE
        jsr     CROUT
        jmp     @key
@done:  jmp     menu

; ---- 8: paddles and buttons ----
paddles:
        jsr     HOME
        print   "PADDLES AND BUTTONS (ANY KEY ENDS)||"
        print   "PADDLE 0:|PADDLE 1:|BUTTON 0:|BUTTON 1:|"
@loop:  ldx     #$00
        lda     #2
        jsr     showpaddle
        ldx     #$01
        lda     #3
        jsr     showpaddle
        lda     #4
        ldx     #$00
        jsr     showbutton
        lda     #5
        ldx     #$01
        jsr     showbutton
        lda     #$40
        jsr     WAIT
        lda     KBD
        bpl     @loop
        bit     KBDSTRB
        jmp     menu

showpaddle:
        stx     SAVEX
        jsr     TABV
        lda     #10
        sta     CH
        ldx     SAVEX
        jsr     PREAD
        tya
        jsr     PRBYTE
        lda     #$A0
        jmp     COUT

showbutton:
        stx     SAVEX
        jsr     TABV
        lda     #10
        sta     CH
        ldx     SAVEX
        lda     BUTN0,x
        bmi     @down
        print   "UP  "
        rts
@down:  print   "DOWN"
        rts

; ---- 9: the guest book ----
guest:  jsr     HOME
        print   "GUEST BOOK||TYPE A LINE OF UP TO 38 CHARACTERS AND|PRESS RETURN (RETURN ALONE KEEPS IT).||"
        lda     #$BE            ; ">"
        sta     PROMPT
        jsr     GETLN
        cpx     #$00
        bne     @line
        jmp     @keep
@line:  cpx     #GBMAX + 1
        bcc     @len
        ldx     #GBMAX
@len:   stx     CNT
        ldy     #$00            ; the sector: "GB", length, text, zeros
        tya
@zero:  sta     BUF,y
        iny
        bne     @zero
        lda     #$C7
        sta     BUF
        lda     #$C2
        sta     BUF+1
        lda     CNT
        sta     BUF+2
        ldx     #$00
@copy:  lda     IN,x
        ora     #$80
        sta     BUF+3,x
        inx
        cpx     CNT
        bcc     @copy
        jsr     CROUT
        print   "WRITING THE GUEST BOOK... "
        jsr     gb_save
        bcs     @fail
        print   "DONE.||SAVED INTO THE FILE NAMED WITH -DISK;|THE BUILT-IN DISK KEEPS IT IN MEMORY|UNTIL THE PROGRAM ENDS.||"
        jmp     @end
@fail:  jsr     BELL
        print   "FAILED.||THE DISK COULD NOT BE WRITTEN (WRITE-|PROTECTED?).||"
@end:   jsr     gb_load
@keep:  jsr     pressakey
        jmp     menu

; Show the guest book line.
gb_show:
        ldx     #$00
@loop:  cpx     GBLEN
        bcs     @done
        lda     GBTEXT,x
        jsr     putc
        inx
        bne     @loop
@done:  rts

; Read the guest book from track 1, sector 0 into GBTEXT/GBLEN.
gb_load:
        lda     #$01
        sta     TRK
        lda     #$00
        sta     SECT
        jsr     disk_read
        bcs     @bad
        lda     BUF
        cmp     #$C7
        bne     @bad
        lda     BUF+1
        cmp     #$C2
        bne     @bad
        lda     BUF+2
        cmp     #GBMAX + 1
        bcs     @bad
        sta     GBLEN
        tax
        beq     @done
@copy:  lda     BUF+2,x
        sta     GBTEXT-1,x
        dex
        bne     @copy
@done:  rts
@bad:   ldx     #msgBadEnd - msgBad
        stx     GBLEN
@copy2: lda     msgBad-1,x
        sta     GBTEXT-1,x
        dex
        bne     @copy2
        rts
msgBad: hstr    "(THE GUEST BOOK COULD NOT BE READ)"
msgBadEnd:

; Write BUF as the guest book and read it back; carry set on failure.
gb_save:
        lda     #$01
        sta     TRK
        lda     #$00
        sta     SECT
        jsr     disk_write
        bcs     @done
        ldy     #$00            ; keep what was written
@save:  lda     BUF,y
        sta     SAVEBUF,y
        iny
        bne     @save
        jsr     disk_read
        bcs     @done
        ldy     #$00
@cmp:   lda     BUF,y
        cmp     SAVEBUF,y
        bne     @differ
        iny
        bne     @cmp
        clc
        rts
@differ:
        sec
@done:  rts

GBLEN:  .byte   0
GBTEXT: .res    GBMAX + 1

; =====================================================================
;  Sector input and output: drive 1 of the boot slot
; =====================================================================

; All magnets off, the head on track 0 (where the boot left it), and the
; table from disk bytes back to 6-bit values.
disk_init:
        ldx     SLOT16
        lda     PHASEOFF,x
        lda     PHASEOFF+2,x
        lda     PHASEOFF+4,x
        lda     PHASEOFF+6,x
        lda     #$00
        sta     CURHT
        ldx     #63
@tab:   ldy     xlate,x
        txa
        sta     DTAB,y
        dex
        bpl     @tab
        ldx     SLOT16
        lda     MOTOROFF,x
        rts

; Motor on, drive 1, read mode; give a stopped motor time to come up.
motor_on:
        ldx     SLOT16
        lda     DRIVE1,x
        lda     Q7L,x
        lda     Q6L,x
        lda     MOTORON,x
        lda     #$03
        sta     CNT
@spin:  lda     #$FF
        jsr     WAIT
        dec     CNT
        bne     @spin
        rts

; Step to track TRK, one half track at a time.
seek:   lda     TRK
        asl     a
        sta     T
@step:  lda     CURHT
        cmp     T
        beq     @done
        bcc     @in
        dec     CURHT
        bcs     @move
@in:    inc     CURHT
@move:  lda     CURHT
        and     #$03
        asl     a
        ora     SLOT16
        tax
        lda     PHASEON,x
        lda     #$56            ; about 20 ms for the head to settle
        jsr     WAIT
        lda     PHASEOFF,x
        jmp     @step
@done:  ldx     SLOT16
        rts

; Read sector SECT of track TRK into BUF; carry set on failure.
disk_read:
        jsr     motor_on
        jsr     seek
        jsr     find_address
        bcs     @off
        jsr     read_data
@off:   php
        ldx     SLOT16
        lda     MOTOROFF,x
        plp
        rts

; Write BUF as sector SECT of track TRK; carry set on failure.
disk_write:
        jsr     prenibble
        jsr     motor_on
        jsr     seek
        jsr     find_address
        bcs     @off
        jsr     write_data
@off:   php
        ldx     SLOT16
        lda     MOTOROFF,x      ; a written track goes back into the image here
        plp
        rts

; Read one disk byte into A (X = slot * 16).
.macro  rdnib
:       lda     Q6L,x
        bpl     :-
.endmacro

; Find the address field of TRK/SECT and stop right after its DE AA
; epilogue bytes; carry set when it is not found in 32768 disk bytes.
; The epilogue is read as soon as the four values are in, before they are
; checked: a disk byte stays in the latch for a few cycles only.
find_address:
        ldx     SLOT16
        lda     #$00
        sta     BUDGET
        lda     #$80            ; 128 x 256 disk bytes
        sta     BUDGET+1
@search:
        inc     BUDGET
        bne     @poll
        inc     BUDGET+1
        beq     @fail
@poll:  lda     Q6L,x
        bpl     @poll           ; a tight wait: no byte is missed
        cmp     #$D5
        bne     @search
        rdnib
        cmp     #$AA
        bne     @search
        rdnib
        cmp     #$96
        bne     @search
        ldy     #$00            ; volume, track, sector, checksum
@pair:  rdnib
        sec
        rol     a
        sta     T
        rdnib
        and     T
        sta     ADDR,y
        iny
        cpy     #$04
        bne     @pair
        rdnib
        cmp     #$DE
        bne     @search
        rdnib
        cmp     #$AA
        bne     @search
        lda     ADDR
        eor     ADDR+1
        eor     ADDR+2
        eor     ADDR+3
        bne     @search
        lda     ADDR+1
        cmp     TRK
        bne     @search
        lda     ADDR+2
        cmp     SECT
        bne     @search
        clc
        rts
@fail:  sec
        rts
ADDR:   .res    4

; Read the data field that follows the address field into BUF; carry set
; on a missing prologue or a bad checksum.
read_data:
        ldy     #32             ; the prologue comes within a few bytes
@find:  dey
        beq     @fail
        rdnib
        cmp     #$D5
        bne     @find
        rdnib
        cmp     #$AA
        bne     @fail
        rdnib
        cmp     #$AD
        bne     @fail
        lda     #$00
        ldy     #$00
@aux:   sty     T
@auxb:  ldy     Q6L,x
        bpl     @auxb
        eor     DTAB,y
        ldy     T
        sta     NIBAUX,y
        iny
        cpy     #86
        bne     @aux
        ldy     #$00
@main:  sty     T
@mainb: ldy     Q6L,x
        bpl     @mainb
        eor     DTAB,y
        ldy     T
        sta     NIBMAIN,y
        iny
        bne     @main
@sum:   ldy     Q6L,x
        bpl     @sum
        eor     DTAB,y
        bne     @fail
        ; BUF[i] = main[i] * 4 + the swapped pair of aux[i mod 86]
        ldy     #$00
        ldx     #$00
@post:  lda     NIBMAIN,y
        lsr     NIBAUX,x
        rol     a
        lsr     NIBAUX,x
        rol     a
        sta     BUF,y
        inx
        cpx     #86
        bcc     @next
        ldx     #$00
@next:  iny
        bne     @post
        clc
        rts
@fail:  sec
        rts

; BUF -> the 342 six-bit values, XOR-chained and translated into disk bytes
; (NIBAUX 86, NIBMAIN 256, then the checksum byte in NIBSUM).
prenibble:
        ldx     #$00
@aux:   lda     #$00
        sta     T
        cpx     #256 - 172
        bcs     @mid
        lda     BUF+172,x
        jsr     pair
@mid:   lda     BUF+86,x
        jsr     pair
        lda     BUF,x
        jsr     pair
        lda     T
        sta     NIBAUX,x
        inx
        cpx     #86
        bne     @aux
        ldy     #$00
@main:  lda     BUF,y
        lsr     a
        lsr     a
        sta     NIBMAIN,y
        iny
        bne     @main
        lda     #$00
        sta     PREV
        ldy     #$00
@xa:    lda     NIBAUX,y
        tax
        eor     PREV
        stx     PREV
        tax
        lda     xlate,x
        sta     NIBAUX,y
        iny
        cpy     #86
        bne     @xa
        ldy     #$00
@xm:    lda     NIBMAIN,y
        tax
        eor     PREV
        stx     PREV
        tax
        lda     xlate,x
        sta     NIBMAIN,y
        iny
        bne     @xm
        ldx     PREV
        lda     xlate,x
        sta     NIBSUM
        rts

; T = T * 4 + bit 0 of A * 2 + bit 1 of A.
pair:   sta     T2
        lsr     T2
        rol     T
        lsr     T2
        rol     T
        rts

NIBSUM: .byte   0

; The 64 disk bytes of the 6-and-2 code, for the values 0 to 63.
xlate:  .byte   $96, $97, $9A, $9B, $9D, $9E, $9F, $A6, $A7, $AB, $AC, $AD, $AE, $AF, $B2, $B3
        .byte   $B4, $B5, $B6, $B7, $B9, $BA, $BB, $BC, $BD, $BE, $BF, $CB, $CD, $CE, $CF, $D3
        .byte   $D6, $D7, $D9, $DA, $DB, $DC, $DD, $DE, $DF, $E5, $E6, $E7, $E9, $EA, $EB, $EC
        .byte   $ED, $EE, $EF, $F2, $F3, $F4, $F5, $F6, $F7, $F9, $FA, $FB, $FC, $FD, $FE, $FF

; Write the data field right after the address field just read (X = slot
; * 16): five sync bytes, D5 AA AD, 343 bytes, DE AA EB. A disk byte goes
; out every 32 cycles (40 for the sync bytes); the cycle counts are in the
; comments. Carry set when the disk is write-protected.
write_data:
        lda     Q6H,x           ; sense write protect
        lda     Q7L,x
        bpl     @writable
        lda     Q6L,x           ; write-protected
        sec
        rts
@writable:
        lda     #$FF
        sta     Q7H,x           ; write mode, the latch loaded with $FF
        ora     Q6L,x           ; 4  first sync byte
        ldy     #$04            ; 2
        bit     $00             ; 3
@sync:  jsr     wait12          ; 12  (26 cycles of padding a byte)
        nop                     ; 2
        nop
        nop
        nop
        nop
        nop
        nop                     ; 14
        sta     Q6H,x           ; 5
        ora     Q6L,x           ; 4  40 cycles a sync byte
        dey                     ; 2
        bne     @sync           ; 3 / 2
        nop                     ; 2: 32 cycles to the next byte
        lda     #$D5
        jsr     wbyte
        lda     #$AA
        jsr     wbyte
        lda     #$AD
        jsr     wbyte
        ldy     #$00            ; 2 (after the RTS: 6)
        nop                     ; 11 of padding
        nop
        nop
        nop
        bit     $00
@aux:   lda     NIBAUX,y        ; 4
        sta     Q6H,x           ; 5
        ora     Q6L,x           ; 4
        jsr     wait12          ; 12
        iny                     ; 2
        cpy     #86             ; 2
        bne     @aux            ; 3: 32 cycles
        ldy     #$00            ; 2 (33 cycles to the next byte)
@main:  lda     NIBMAIN,y       ; 4
        sta     Q6H,x           ; 5
        ora     Q6L,x           ; 4
        jsr     wait12          ; 12
        iny                     ; 2
        nop                     ; 2
        bne     @main           ; 3: 32 cycles
        lda     NIBSUM          ; 4 (35 cycles to the next byte)
        nop
        nop
        sta     Q6H,x
        ora     Q6L,x
        nop                     ; 6 + 26 = 32 cycles to the next byte
        nop
        nop
        lda     #$DE
        jsr     wbyte
        lda     #$AA
        jsr     wbyte
        lda     #$EB
        jsr     wbyte
        lda     #$FF
        jsr     wbyte
        lda     Q7L,x           ; back to read mode
        lda     Q6L,x
        clc
        rts

; Write A: called with LDA #imm / JSR, 32 cycles after the previous byte.
wbyte:  nop                     ; 9 cycles of padding
        nop
        nop
        bit     $00
        sta     Q6H,x           ; 5
        ora     Q6L,x           ; 4
wait12: rts                     ; JSR + RTS = 12 cycles

        .assert * <= $1800, error, "the program does not fit in track 0"
        .res    $1800 - *, $00

; =====================================================================
;  Track 1: the guest book in sector 0
; =====================================================================
        .segment "GUEST"
        .byte   $C7, $C2        ; "GB"
        .byte   gbInitEnd - gbInit
gbInit: hstr    "NOBODY HAS SIGNED YET: CHOOSE 9."
gbInitEnd:
        .res    256 - 3 - (gbInitEnd - gbInit), $00
