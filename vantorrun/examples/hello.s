; hello.s: a boot sector that prints one line. The Disk II boot ROM loads track 0,
; sector 0 at $0800 and jumps to $0801 with the screen and COUT already set up.
COUT = $FDED
        .org $0800
        .byte 1                 ; sectors to load
        ldx #0
loop:   lda message,x
        beq done
        ora #$80                ; normal characters
        jsr COUT
        inx
        bne loop
done:   jmp done
message: .byte $8D, "HELLO FROM CA65", $8D, 0
