; title.s: a boot sector that draws a hi-res title screen of coloured bands on page 1.
        .org $0800
        .byte 1                 ; sectors to load
        lda #$00
        sta $00
        lda #$20
        sta $01                 ; ($00) walks $2000-$3FFF
        ldy #0
fill:   lda $01
        and #$07                ; eight bands of colour
        tax
        lda colors,x
        sta ($00),y
        iny
        bne fill
        inc $01
        lda $01
        cmp #$40
        bne fill
        bit $C050               ; graphics
        bit $C052               ; full screen
        bit $C054               ; page 1
        bit $C057               ; hi-res
done:   jmp done
colors: .byte $00, $2A, $55, $7F, $AA, $D5, $FF, $80
