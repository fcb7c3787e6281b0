; Memory Expansion card firmware (4 KB: bytes 256 x n to 256 x n + 255 are
; the page $Cn00 of slot n, bytes 2048-4095 the $C800 area).
;
; A ProDOS block driver for the card's 1 MB: 2048 blocks of 512 bytes, block b
; at card address b x 512. Each slot page identifies the card as a ProDOS
; block device ($Cn01 = $20, $Cn03 = $00, $Cn05 = $03, $Cn07 not zero, the
; driver entry at $Cn00 + ($CnFF)) and holds the driver for its own slot's
; registers. The first call after a power-on finds the card's memory empty
; (no volume directory in block 2) and lays an empty volume on it. The boot
; entry hands the boot scan on to the next slot.

        .setcpu "6502"

SLOOP   = $FABA                 ; continue the boot scan below slot ($01)
CLRROM  = $CFFF                 ; frees $C800-$CFFF for the next slot to claim

; ProDOS driver parameters.
CMD     = $42                   ; 0 status, 1 read, 2 write, 3 format
BUFLO   = $44
BUFHI   = $45
BLKLO   = $46
BLKHI   = $47

; The card's registers, $C080 + 16 x slot + offset.
ADRLO   = $C080
ADRMID  = $C081
ADRHI   = $C082
DATA    = $C083

BLOCKS  = 2048                  ; 1 MB
ERRIO   = $27
ERRCMD  = $01

.macro  slotpage n
        .segment .sprintf("SLOT%d", n)
        .org    $C000 + n * $100
        .scope
boot:   ldx     #$20            ; $Cn01 = $20
        ldy     #$00            ; $Cn03 = $00
        ldx     #$03            ; $Cn05 = $03
        ldx     #$01            ; $Cn07 = $01: a block device, not SmartPort
        jmp     SLOOP           ; the RAM disk is not bootable
driver: bit     CLRROM
        bit     $C000 + n * $100 ; this card's $C800 page
        ldx     #n * $10
        jsr     mount
        lda     CMD
        beq     status
        cmp     #$04
        bcs     badcmd
        lda     BLKHI
        cmp     #>BLOCKS
        bcs     ioerr
        lda     #$00            ; card address = block x 512
        sta     ADRLO + n * $10
        lda     BLKLO
        asl
        sta     ADRMID + n * $10
        lda     BLKHI
        rol
        sta     ADRHI + n * $10
        ldy     #$00
        lda     CMD
        cmp     #$02
        beq     write
        bcs     done            ; format: the volume is kept as it is
read:   lda     DATA + n * $10
        sta     (BUFLO),y
        iny
        bne     read
        inc     BUFHI
read2:  lda     DATA + n * $10
        sta     (BUFLO),y
        iny
        bne     read2
        dec     BUFHI
        jmp     done
write:  lda     (BUFLO),y
        sta     DATA + n * $10
        iny
        bne     write
        inc     BUFHI
write2: lda     (BUFLO),y
        sta     DATA + n * $10
        iny
        bne     write2
        dec     BUFHI
done:   lda     #$00
        clc
        rts
status: ldx     #<BLOCKS
        ldy     #>BLOCKS
        lda     #$00
        clc
        rts
badcmd: lda     #ERRCMD
        sec
        rts
ioerr:  lda     #ERRIO
        sec
        rts
        .res    boot + $FC - *, $00
        .word   BLOCKS          ; $CnFC: the size in blocks
        .byte   $0F             ; $CnFE: status, read, write and format
        .byte   <driver         ; $CnFF: driver entry
        .endscope
.endmacro

        .segment "SLOT0"
        .res    $100, $00       ; no slot 0 page
        slotpage 1
        slotpage 2
        slotpage 3
        slotpage 4
        slotpage 5
        slotpage 6
        slotpage 7

; $C800-$CFFF, shared by the slots: X = 16 x slot.
        .segment "EXPANSION"
        .org    $C800

; Lays an empty volume on the card when block 2 holds no volume directory
; header (its storage type byte is 0 in memory that was never written). The
; rest of the card is already zero: only the non-zero bytes are written.
.proc   mount
        lda     #$04            ; block 2, byte 4: storage type and name length
        sta     ADRLO,x
        sta     ADRMID,x
        lda     #$00
        sta     ADRHI,x
        lda     DATA,x
        bne     known
        lda     #$00            ; block 2: the volume directory header
        sta     ADRLO,x
        lda     #$04
        sta     ADRMID,x
        ldy     #$00
header: lda     volume,y
        sta     DATA,x
        iny
        cpy     #volumeEnd - volume
        bne     header
        ldy     #$00            ; blocks 3-5: the rest of the directory
links:  lda     #$00
        sta     ADRLO,x
        lda     chain,y
        sta     ADRMID,x
        lda     chain + 1,y
        sta     DATA,x
        lda     #$00
        sta     DATA,x
        lda     chain + 2,y
        sta     DATA,x
        lda     #$00
        sta     DATA,x
        iny
        iny
        iny
        cpy     #chainEnd - chain
        bne     links
        lda     #$00            ; block 6: the bitmap, blocks 0-6 in use
        sta     ADRLO,x
        lda     #$0C
        sta     ADRMID,x
        lda     #$01
        sta     DATA,x
        lda     #$FF
        ldy     #(BLOCKS / 8) - 1
free:   sta     DATA,x
        dey
        bne     free
known:  rts
.endproc

volume: .byte   $00, $00, $03, $00              ; no previous block, next 3
        .byte   $F0 | 7, "MEMCARD"              ; volume directory header
        .res    15 - 7, $00
        .res    8, $00                          ; reserved
        .byte   $00, $00, $00, $00              ; no creation date
        .byte   $00, $00                        ; version, minimum version
        .byte   $C3                             ; destroy, rename, write, read
        .byte   $27, $0D                        ; entry length, entries a block
        .word   0                               ; file count
        .word   6                               ; bitmap block
        .word   BLOCKS                          ; total blocks
volumeEnd:
; For each directory block: its card address middle byte, previous, next.
chain:  .byte   $06, $02, $04
        .byte   $08, $03, $05
        .byte   $0A, $04, $00
chainEnd:
        .res    $D000 - *, $00
